#include "inputs/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

#include "inputs/path_text.h"
#include "platform/system/files.h"

namespace quenlay {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.pop_back();
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What a path here cannot hold: any byte but NUL and "/" may stand in a name,
// but the encoder receives the path inside double quotes on its command line,
// so a quote would end it early, and a control character (C0, DEL, C1) cannot
// be passed through that line or shown in the field. The position of the
// first one, or -1.
qsizetype FirstRefusedCharacter(const QString& path) {
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t c = path[i].unicode();
    if (c == u'"' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return i;
  }
  return -1;
}

enum class WriteTest {
  kWritable,
  kNotARegularFile,  // a link, a pipe, a device...: never opened for writing
  kFailed,           // errno tells; a missing folder level may help
};

// The original deletes the old movie, then creates the file for writing. Here
// an earlier movie stays until the encoder has made a complete new one, which
// is written under another name in the same folder and renamed over it: so
// the test is whether a new file can be made in that folder, and whether what
// stands at the path is a regular file that a rename may replace (a link
// could name another file of the user's; a folder, pipe or device is never
// the movie). Nothing at the path is opened, so nothing there acts or waits.
WriteTest TestWriteFile(const std::string& path, int* error) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return WriteTest::kNotARegularFile;
  std::string probe = path.substr(0, path.find_last_of('/') + 1) + ".quenlay-write-test-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return WriteTest::kFailed;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return WriteTest::kWritable;
}

// Everything up to the last separator becomes the drive-and-folder part; the
// typed text is made absolute, given a file name and an extension.
std::string NormalizeTypedPath(std::string text, const OutputEnvironment& environment) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const std::string& home = environment.homeFolder;
  if (!home.empty()) {
    if (text == "~") {
      text = home + "/";
    } else if (text.starts_with("~/")) {
      text = home + text.substr(1);
    } else if (text.front() != '/') {
      text = home + (home.back() == '/' ? "" : "/") + text;
    }
  }

  const size_t lastSeparator = text.find_last_of('/');
  if (lastSeparator == std::string::npos) {
    text += '/';
  } else if (lastSeparator == text.size() - 1) {
    text += "Output";
  }

  // The extension is looked for in the last name only: a dot in a folder name
  // (a hidden folder, a home folder such as /home/jo.doe) is not an extension.
  const size_t nameStart = text.find_last_of('/') + 1;
  const size_t dot = text.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) {
    text += '.';
    text += environment.outputExtension;
  } else if (dot == nameStart) {
    text.insert(dot, "Output");
  }

  const size_t extensionStart = text.find_last_of('.') + 1;
  const std::string_view extension = std::string_view(text).substr(extensionStart);
  if (!EqualsNoCase(extension, "mp4") && !EqualsNoCase(extension, "mpeg4")) {
    text.resize(extensionStart);
    text += "mp4";
  }
  return text;
}

}  // namespace

QString OutputPathMessage(OutputPathCheck check, const QString& fieldText, const OutputLocation& location) {
  QString text = OutputPathMessage(check, fieldText);
  if (!text.isEmpty() && !location.faultPath.empty()) {
    text += QStringLiteral("\r\n\r\n") + PathText(location.faultPath);
    if (location.faultError != 0) text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(location.faultError));
  }
  return text;
}

QString OutputPathMessage(OutputPathCheck check, const QString& fieldText) {
  switch (check) {
    case OutputPathCheck::kValid:
      return {};
    case OutputPathCheck::kNoOutputDirectory:
      return QStringLiteral("Please select the output directory!");
    case OutputPathCheck::kCannotCreateFile:
      return QStringLiteral("The output file can't be created. Please check the directory attributes.");
    case OutputPathCheck::kCannotCreateFolder:
      return QStringLiteral("Failed to create the directory. Please create the directory manually.");
    case OutputPathCheck::kRefusedCharacter: {
      const qsizetype at = FirstRefusedCharacter(fieldText);
      if (at < 0) return OutputPathMessage(OutputPathCheck::kCannotCreateFile);
      if (fieldText[at] == u'"') {
        return QStringLiteral("The output file can't be created. Its path can't hold a double quote (\").");
      }
      const QString code = QString::number(fieldText[at].unicode(), 16).toUpper().rightJustified(4, u'0');
      return QStringLiteral("The output file can't be created. Its path can't hold the control character U+%1.")
          .arg(code);
    }
  }
  return {};
}

OutputPathCheck ValidateOutputPath(QString& fieldText, const OutputEnvironment& environment,
                                   OutputLocation& location) {
  std::string text = TrimTrailingBlanks(PathBytes(fieldText));
  std::string outputPath;
  std::string outputFolder = location.outputFolder;

  if (text.empty()) {
    if (environment.windowsFolder.empty()) return OutputPathCheck::kNoOutputDirectory;
    const size_t cut = environment.windowsFolder.find_last_of('/');
    std::string folder =
        (cut == std::string::npos ? std::string() : environment.windowsFolder.substr(0, cut + 1)) +
        "Quenlay/";
    platform::CreateDirectory(folder);  // already there, or failing: the encoder will tell
    text = folder + "Output." + environment.outputExtension;
    outputFolder = folder;
    fieldText = PathText(text);
    outputPath = text;
  } else {
    text = NormalizeTypedPath(std::move(text), environment);
    fieldText = PathText(text);

    if (FirstRefusedCharacter(fieldText) >= 0) return OutputPathCheck::kRefusedCharacter;
    int error = 0;
    const WriteTest written = TestWriteFile(text, &error);
    location.faultPath = text;
    location.faultError = 0;
    if (written == WriteTest::kNotARegularFile) return OutputPathCheck::kCannotCreateFile;
    if (written == WriteTest::kFailed) {
      location.faultError = error;
      const size_t separator = text.find_last_of('/');
      if (separator == std::string::npos || separator < 2) return OutputPathCheck::kCannotCreateFile;
      const std::string folder = text.substr(0, separator);
      if (!platform::CreateDirectory(folder)) {
        const int made = errno;
        // A folder that is there but takes no file (read-only, not the
        // user's): the file is what cannot be made.
        if (made == EEXIST && platform::IsDirectory(folder)) return OutputPathCheck::kCannotCreateFile;
        // A file where the folder should be: what the write found.
        location.faultPath = folder;
        location.faultError = made == EEXIST ? error : made;
        return OutputPathCheck::kCannotCreateFolder;
      }
    }
    location.faultPath.clear();
    outputPath = text;
  }

  const size_t separator = outputPath.find_last_of("/\\");
  if (separator != std::string::npos) outputFolder = outputPath.substr(0, separator + 1);
  location.outputPath = outputPath;
  location.outputFolder = outputFolder;
  location.intermediatePath = outputFolder + kIntermediateFileName;
  return OutputPathCheck::kValid;
}

QString OutputFieldForFolder(const QString& folder, const QString& outputExtension) {
  QString text = folder;
  if (!text.isEmpty() && IsSeparator(text.back().toLatin1())) {
    text += QStringLiteral("Output.");
  } else {
    text += QStringLiteral("/Output.");
  }
  return text + outputExtension;
}

}  // namespace quenlay
