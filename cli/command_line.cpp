/*
 * Turns quenlay-make's arguments into a ParsedCommandLine: help, a usage error with its message,
 * or a MakeRequest with movie options. Each argument is looked up among the flag options or the
 * value options. A value comes after "=" or from the next argument; word choices come from small
 * tables, and the frame size is matched without regard to case against FrameSizeTexts. The first
 * error returns at once. A later option overrides an earlier one, except --photos, which adds
 * folders. After the loop, the duration and size are checked together, the derived option fields
 * are filled in, and ApplySettings runs last.
 */
#include "cli/command_line.h"

#include "inputs/path_text.h"

#include <QStringList>
#include <optional>

namespace quenlay::cli {
namespace {

struct Choice {
  const char* word;
  int value;
};

// The values are what the request's options store; for durations, the value is the number of
// seconds.
constexpr Choice kFitModes[] = {{"stretch", 0}, {"preserve", 1}};
constexpr Choice kEffects[] = {{"none", 0}, {"move-left", 1}, {"double", 2}, {"move-right", 3}};
constexpr Choice kDurations[] = {{"2", 2}, {"4", 4}, {"6", 6}};

// Options that take a value.
constexpr const char* kValueOptions[] = {"--photos", "--music", "--output", "--seconds", "--size", "--fit",
                                         "--effect"};
// Options that stand alone. "--phase-times" is left out of the help: it is
// for measuring the program (bench/job), not for making movies.
constexpr const char* kFlagOptions[] = {"--whole-music", "--standard-quality", "--yes", "--help", "--phase-times"};

// Arguments arrive as bytes in the local 8-bit encoding, and are decoded for messages and size
// matching.
QString Text(const std::string& bytes) { return QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size())); }

template <size_t N>
std::optional<int> FindChoice(const Choice (&choices)[N], const std::string& word) {
  for (const Choice& choice : choices) {
    if (word == choice.word) return choice.value;
  }
  return std::nullopt;
}

template <size_t N>
QString ChoiceList(const Choice (&choices)[N]) {
  QStringList words;
  for (const Choice& choice : choices) words << QString::fromLatin1(choice.word);
  // Produces, for example, "stretch, preserve" for the error messages.
  return words.join(QStringLiteral(", "));
}

bool IsOneOf(const std::string& name, const auto& names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// The position of the duration in the dialog's duration list as it shows
// with the chosen size: "2" is offered only with the first sizes.
int DurationIndex(int seconds, int sizeIndex) {
  // The dialog lists 2, 4, 6 with the first sizes and 4, 6 with the others. For example, 4 seconds
  // is index 1 with size 0, but index 0 with a later size. ParseCommandLine has already refused 2
  // with a later size.
  const int first = sizeIndex < kAlwaysOfferedSizes ? 2 : 4;
  return (seconds - first) / 2;
}

ParsedCommandLine UsageError(const QString& error) {
  ParsedCommandLine parsed;
  parsed.kind = ParsedCommandLine::Kind::kUsageError;
  parsed.error = error;
  return parsed;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  MakeRequest& request = parsed.request;
  // The defaults are 4 seconds and size index 0, the first size text.
  int seconds = 4;
  int sizeIndex = 0;
  QString sizeWord;  // as given, for the messages

  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    // Only arguments starting with "--" are split, at the first '=': "--photos=a=b" gives the
    // folder "a=b". An argument such as "x=y" stays whole and is refused as unexpected.
    if (const size_t equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (IsOneOf(name, kFlagOptions)) {
      // A flag given a value, such as "--yes=1", is a usage error.
      if (value) return UsageError(QStringLiteral("%1 takes no value").arg(Text(name)));
      // --help ends the parse at once, so arguments after it are not checked.
      if (name == "--help") {
        parsed.kind = ParsedCommandLine::Kind::kHelp;
        return parsed;
      }
      // Repeating a flag only sets the same field again.
      if (name == "--whole-music") request.options.playWholeMusic = 1;
      if (name == "--standard-quality") request.options.highQuality = 0;
      if (name == "--yes") request.answerYes = true;
      if (name == "--phase-times") request.phaseTimes = true;
      continue;
    }
    if (!IsOneOf(name, kValueOptions)) {
      if (name.starts_with("-")) return UsageError(QStringLiteral("unknown option %1").arg(Text(name)));
      return UsageError(QStringLiteral("unexpected argument \"%1\"").arg(Text(name)));
    }
    if (!value) {
      // The next argument is taken as the value even if it looks like an option: "--music --yes"
      // names the music file "--yes".
      if (i + 1 >= arguments.size()) return UsageError(QStringLiteral("%1 needs a value").arg(Text(name)));
      value = arguments[++i];
    }
    const QString word = Text(*value);
    if (name == "--photos") {
      // "--photos=" and an empty next argument are refused; each --photos adds a folder in the
      // order given.
      if (value->empty()) return UsageError(QStringLiteral("--photos needs a folder"));
      request.photoFolders.push_back(*value);
    } else if (name == "--music") {
      if (value->empty()) return UsageError(QStringLiteral("--music needs a file"));
      request.music = *value;
    } else if (name == "--output") {
      request.output = PathText(*value);  // the bytes of a name that is not UTF-8 too
    } else if (name == "--seconds") {
      const std::optional<int> choice = FindChoice(kDurations, *value);
      if (!choice) return UsageError(QStringLiteral("--seconds %1: not one of %2").arg(word, ChoiceList(kDurations)));
      seconds = *choice;
    } else if (name == "--size") {
      // As the Setting dialog finds a size text: without regard to case.
      qsizetype index = -1;
      // The first text that matches without regard to case wins, so "640X480" selects "640x480".
      for (qsizetype i = 0; i < FrameSizeTexts().size() && index < 0; ++i) {
        if (FrameSizeTexts()[i].compare(word, Qt::CaseInsensitive) == 0) index = i;
      }
      if (index < 0) {
        return UsageError(
            QStringLiteral("--size %1: not one of %2").arg(word, FrameSizeTexts().join(QStringLiteral(", "))));
      }
      sizeIndex = static_cast<int>(index);
      sizeWord = word;
    } else if (name == "--fit") {
      const std::optional<int> choice = FindChoice(kFitModes, *value);
      if (!choice) return UsageError(QStringLiteral("--fit %1: not one of %2").arg(word, ChoiceList(kFitModes)));
      request.options.fitMode = *choice;
    } else if (name == "--effect") {
      const std::optional<int> choice = FindChoice(kEffects, *value);
      if (!choice) return UsageError(QStringLiteral("--effect %1: not one of %2").arg(word, ChoiceList(kEffects)));
      request.options.motionEffect = *choice;
    }
  }

  // The Setting dialog offers 2 seconds only with the first sizes, and those
  // sizes only with 4 or 6 seconds.
  if (seconds == 2 && sizeIndex >= kAlwaysOfferedSizes) {
    QStringList allowed = FrameSizeTexts().mid(0, kAlwaysOfferedSizes);
    return UsageError(QStringLiteral("--seconds 2 and --size %1 exclude each other: 2 seconds per photo go "
                                     "with the sizes %2 only")
                          .arg(sizeWord, allowed.join(QStringLiteral(", "))));
  }
  MovieOptions& options = request.options;
  // The duration text, size text and both indices are filled in before ApplySettings, which
  // therefore sees them all.
  options.durationText = QString::number(seconds);
  options.sizeIndex = sizeIndex;
  options.sizeText = FrameSizeTexts()[sizeIndex];
  options.durationIndex = DurationIndex(seconds, sizeIndex);
  ApplySettings(options);
  return parsed;
}

QString UsageText() {
  // --phase-times is accepted by ParseCommandLine but left out of this text.
  return QStringLiteral(
      "Usage: quenlay-make [--photos DIR]... [--music FILE] [--output PATH]\n"
      "                    [--seconds 2|4|6] [--size WxH] [--fit stretch|preserve]\n"
      "                    [--effect none|move-left|double|move-right]\n"
      "                    [--whole-music] [--standard-quality] [--yes]\n"
      "       quenlay-make --help\n");
}

QString HelpText() {
  // The help is the usage text followed by the description of each option.
  return UsageText() + QStringLiteral(
      "\n"
      "Makes an MPEG-4 movie of the photos of the given folders and one music file,\n"
      "with the very steps of the Quenlay window's GO, and prints the movie's path.\n"
      "\n"
      "Inputs:\n"
      "  --photos DIR        adds the pictures of DIR as the window's photos \"Browse\"\n"
      "                      does: its jpg files, then jpeg, bmp and gif, each kind by\n"
      "                      name, no sub-folders. Repeat it for more folders, in\n"
      "                      movie order.\n"
      "  --music FILE        the background music (mp3, wma, wav, mpg...).\n"
      "  --output PATH       the movie. As in the window's output field: a folder\n"
      "                      ending in \"/\" gets \"Output.mp4\", an extension other than\n"
      "                      mp4 or mpeg4 becomes mp4, a relative path is taken from the\n"
      "                      home folder, one missing folder level is created.\n"
      "                      Default: \"Output.mp4\" in the folder \"Quenlay\" beside the\n"
      "                      settings folder (~/Quenlay/ for ~/.quenlay).\n"
      "\n"
      "Movie options (the Setting dialog's, with its defaults):\n"
      "  --seconds 2|4|6     how long each photo stays on screen; default 4.\n"
      "  --size WxH          the frame size: 320x240 (default), 640x480, 320x480,\n"
      "                      480x320, and, not with --seconds 2, 480x368, 512x384,\n"
      "                      176x144, 720x480, 480x272.\n"
      "  --fit stretch|preserve\n"
      "                      how a photo fills the frame, its proportions kept either\n"
      "                      way: stretch (default) covers the frame and cuts off what\n"
      "                      overhangs; preserve shows the whole photo, black bands\n"
      "                      filling the rest.\n"
      "  --effect none|move-left|double|move-right\n"
      "                      the transition into each photo; default move-right.\n"
      "  --whole-music       the movie lasts as long as the music, the last photo\n"
      "                      staying on; by default the music follows the photos.\n"
      "  --standard-quality  renders at the frame size itself; by default (high\n"
      "                      quality) frames are rendered larger and the encoder\n"
      "                      scales them.\n"
      "\n"
      "Questions:\n"
      "  --yes               answers the program's questions Yes or OK: it then runs\n"
      "                      XviD.exe when it offers to install the XviD codec, and\n"
      "                      goes on with uncompressed audio when the music can't be\n"
      "                      compressed. Without it they are answered No or Cancel.\n"
      "  --help              shows this text.\n"
      "\n"
      "What the window shows in a message box is written to standard error as\n"
      "\"Caption: text\". Progress goes there too: on a terminal a bar with the\n"
      "percent of the current phase (composing, then encoding), the time elapsed and\n"
      "an estimate of the time left; plain lines otherwise. While encoding, the\n"
      "percent is the encoder's own reported time against the movie's length.\n"
      "\n"
      "The window's fixed pauses only pace its display and are shortened here: the\n"
      "5 s pause before the encoder starts and the 2 s pause before the temporary\n"
      "files are deleted are skipped, and the end of the encoder is looked for every\n"
      "0.1 s instead of every 5 s.\n"
      "\n"
      "Exit status: 0 the movie was made, its path printed on standard output;\n"
      "1 no movie was made; 2 wrong usage; 130 interrupted: Ctrl-C ends the encoder\n"
      "and deletes the temporary files (\"TempData.avi\", the encoder program).\n"
      "\n"
      "Environment: QUENLAY_PREFIX, the settings folder (default ~/.quenlay).\n");
}

}  // namespace quenlay::cli
