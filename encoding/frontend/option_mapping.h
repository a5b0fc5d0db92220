// The encoder front end's translation of the command line it is given, in
// the option language of the encoder generation the program was made for,
// into the options of today's ffmpeg. No Qt and no platform layer: the front
// end is a small program of its own.
#pragma once

#include <string>
#include <vector>

namespace quenlay::encoder_frontend {

struct MappedArguments {
  bool ok = false;
  std::vector<std::string> arguments;  // ffmpeg's arguments, its program name not included
  std::string error;                   // why the command line was refused, when !ok
};

// Maps the arguments after the program name. Known options and what they
// become:
//   -i FILE, -vcodec NAME, -mbd N, -cmp N, -subcmp N, -r RATE   unchanged
//   -s WxH          the size, its separator "x" in lower case ("320X240" -> "320x240")
//   -ab N[kb]       -b:a Nk   (the old generation counted kbit/s)
//   -b N[kb]        -b:v Nk
//   -flags LIST     -flags:v LIST with "4mv" named "mv4"; "trell" becomes -trellis 1 (0 when unset)
//   -aic N          "+aic" (N != 0) or "-aic" in the same -flags:v
// One argument that is not an option names the output file; an output file
// ending in ".mpeg4" gets "-f mp4" in front, since ffmpeg cannot tell a
// container from that extension. "-y" (GO deleted the old movie already; a
// file that appears meanwhile would otherwise stop the run at a question
// nobody can answer) and "-xerror" (a write that fails, such as on a full
// disk, ends the run before the final statistics line) lead the result.
// Anything else is refused: an unknown option, an option without its value,
// a value of the wrong form, no output file or more than one.
MappedArguments MapEncoderArguments(const std::vector<std::string>& arguments);

}  // namespace quenlay::encoder_frontend
