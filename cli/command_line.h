// The command line of quenlay-make: what to make, with the movie options
// checked by the Setting dialog's rules, and the usage and help texts.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "options/movie_options.h"

namespace quenlay::cli {

struct MakeRequest {
  std::vector<std::string> photoFolders;  // in the order given; each is added as "Browse" adds one
  std::string music;                      // empty when none was given
  QString output;                         // the output field's text; empty gives the default
  MovieOptions options;                   // as the Setting dialog leaves them after OK
  bool answerYes = false;                 // questions are answered Yes/OK, not No/Cancel
  bool phaseTimes = false;                // print where the job's time went (platform/system/phase_times.h)
};

struct ParsedCommandLine {
  enum class Kind { kMake, kHelp, kUsageError };
  Kind kind = Kind::kMake;
  MakeRequest request;  // kMake
  QString error;        // kUsageError: what is wrong, naming the option
};

// `arguments` without the program's name. Options take their value as the
// next argument or after "=" ("--seconds 6", "--seconds=6"); a later value
// of the same option replaces an earlier one, except "--photos", which adds.
// Files and folders are not looked at here.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The synopsis, one option group a line.
QString UsageText();
// The synopsis, what the program does and every option with its default.
QString HelpText();

}  // namespace quenlay::cli
