/*
 * Checks and translates the encoder's command line in two passes over the same arguments. The
 * first pass refuses anything it cannot map, finds the single output file and gathers every video
 * flag from "-flags" and "-aic" into one VideoFlags. The second pass writes ffmpeg's arguments in
 * the given order, led by "-y" and "-xerror". It relies on the first pass: it looks up rules and
 * reads values without checking again.
 */
#include "encoding/frontend/option_mapping.h"

#include <cstring>

namespace quenlay::encoder_frontend {
namespace {

// Chooses how the second pass rewrites an option's value; kUnchanged passes it as given.
enum class Kind { kUnchanged, kSize, kAudioBitRate, kVideoBitRate, kFlags, kAdvancedIntra };

struct OptionRule {
  const char* name;
  Kind kind;
};

// Every option of the old generation that the program passes; all take a value.
constexpr OptionRule kRules[] = {
    {"-i", Kind::kUnchanged},        {"-vcodec", Kind::kUnchanged},   {"-mbd", Kind::kUnchanged},
    {"-cmp", Kind::kUnchanged},      {"-subcmp", Kind::kUnchanged},   {"-r", Kind::kUnchanged},
    {"-s", Kind::kSize},             {"-ab", Kind::kAudioBitRate},    {"-b", Kind::kVideoBitRate},
    {"-flags", Kind::kFlags},        {"-aic", Kind::kAdvancedIntra},
};

// Exact, case-sensitive match against kRules; null for any other option.
const OptionRule* FindRule(const std::string& name) {
  for (const OptionRule& rule : kRules) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

// An empty range is false, so "" or "kb" alone is no number; no sign is allowed.
bool IsDigits(const std::string& text, size_t begin, size_t end) {
  if (begin >= end) return false;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Only the text's letters are folded, so `suffix` must be written in lower case.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// "WxH" with either case of the separator; other forms (named sizes) pass.
std::string MapSize(const std::string& value) {
  // "320X240" gives "320x240"; "X240" fails the digits test (empty range) and passes unchanged.
  const size_t x = value.find_first_of("xX");
  if (x != std::string::npos && IsDigits(value, 0, x) && IsDigits(value, x + 1, value.size())) {
    std::string size = value;
    size[x] = 'x';
    return size;
  }
  return value;
}

// The old generation read a bit rate as a count of kbit/s, "kb" or "k" after
// the number being allowed and ignored.
bool MapBitRate(const std::string& value, std::string* mapped) {
  // "128kb" ends at 3 and gives "128k"; "1200" gives "1200k"; "12KB" gives "12k"; "kb" alone is
  // refused.
  size_t end = value.size();
  if (EndsWithNoCase(value, "kb")) end -= 2;
  else if (EndsWithNoCase(value, "k")) end -= 1;
  if (!IsDigits(value, 0, end)) return false;
  *mapped = value.substr(0, end) + "k";
  return true;
}

struct VideoFlags {
  std::string flags;     // for -flags:v, each entry with its sign
  std::string trellis;   // value of -trellis; empty when not asked for
};

// "+4mv+trell" and the like: entries with an optional leading sign.
bool AddFlags(const std::string& list, VideoFlags* video) {
  size_t i = 0;
  while (i < list.size()) {
    std::string sign;
    if (list[i] == '+' || list[i] == '-') sign = list[i++];
    const size_t end = list.find_first_of("+-", i);
    const std::string name = list.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (name.empty()) return false;
    if (name == "trell") {
      video->trellis.assign(1, sign == "-" ? '0' : '1');
    } else {
      video->flags += sign + (name == "4mv" ? std::string("mv4") : name);
    }
    if (end == std::string::npos) break;
    i = end;
  }
  return true;
}

// `ok` stays false and `arguments` empty.
MappedArguments Refuse(std::string error) {
  MappedArguments result;
  result.error = std::move(error);
  return result;
}

}  // namespace

MappedArguments MapEncoderArguments(const std::vector<std::string>& arguments) {
  // First pass: check everything and gather the video flags, which several
  // options of the old generation contribute to.
  VideoFlags video;
  std::string output;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" also counts as the output file.
    if (argument.size() < 2 || argument[0] != '-') {
      if (argument.empty()) return Refuse("empty argument");
      if (!output.empty()) return Refuse("more than one output file: '" + output + "' and '" + argument + "'");
      output = argument;
      continue;
    }
    const OptionRule* rule = FindRule(argument);
    if (rule == nullptr) return Refuse("unknown option '" + argument + "'");
    if (i + 1 >= arguments.size()) return Refuse("option '" + argument + "' needs a value");
    const std::string& value = arguments[++i];
    // The first pass only checks the bit rate's form; the mapped text is built in the second.
    std::string unused;
    switch (rule->kind) {
      case Kind::kAudioBitRate:
      case Kind::kVideoBitRate:
        if (!MapBitRate(value, &unused)) return Refuse("bad bit rate '" + value + "' for '" + argument + "'");
        break;
      case Kind::kFlags:
        if (!AddFlags(value, &video)) return Refuse("bad flags '" + value + "'");
        break;
      case Kind::kAdvancedIntra:
        if (!IsDigits(value, 0, value.size())) return Refuse("bad value '" + value + "' for '-aic'");
        // "0" or "00" gives "-aic", "2" gives "+aic", appended after the flags gathered so far.
        video.flags += value.find_first_not_of('0') == std::string::npos ? "-aic" : "+aic";
        break;
      default:
        break;
    }
  }
  if (output.empty()) return Refuse("no output file");

  MappedArguments result;
  result.ok = true;
  std::vector<std::string>& out = result.arguments;
  // ffmpeg takes "-y" and "-xerror" ahead of the input, so they open the list.
  out = {"-y", "-xerror"};
  bool flagsWritten = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The same test as the first pass, so the same argument is taken as output; it is non-empty
    // here, as the first pass refused an empty one.
    if (argument[0] != '-' || argument.size() < 2) {
      if (EndsWithNoCase(argument, ".mpeg4")) {
        out.push_back("-f");
        out.push_back("mp4");
      }
      out.push_back(argument);
      continue;
    }
    // Never null here, and `i + 1` is in range: the first pass refused an unknown option or a
    // missing value.
    const OptionRule* rule = FindRule(argument);
    const std::string& value = arguments[++i];
    switch (rule->kind) {
      case Kind::kUnchanged:
        out.push_back(argument);
        out.push_back(value);
        break;
      case Kind::kSize:
        out.push_back(argument);
        out.push_back(MapSize(value));
        break;
      case Kind::kAudioBitRate:
      case Kind::kVideoBitRate: {
        std::string rate;
        // Cannot fail here; the first pass checked the value.
        MapBitRate(value, &rate);
        out.push_back(rule->kind == Kind::kAudioBitRate ? "-b:a" : "-b:v");
        out.push_back(rate);
        break;
      }
      case Kind::kFlags:
      case Kind::kAdvancedIntra:
        // All video flags go out once, where the first of them stood.
        if (flagsWritten) break;
        flagsWritten = true;
        if (!video.flags.empty()) {
          out.push_back("-flags:v");
          out.push_back(video.flags);
        }
        if (!video.trellis.empty()) {
          out.push_back("-trellis");
          out.push_back(video.trellis);
        }
        break;
    }
  }
  return result;
}

}  // namespace quenlay::encoder_frontend
