#include "inputs/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>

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
// the deletion can fail (a sticky folder, an entry of another user) and leave
// anything at the path, so only a regular file is ever truncated: the last
// component is not followed (a link could name another file of the user's),
// opening never waits (a pipe without a reader), and what was opened is
// checked before it is truncated.
WriteTest TestWriteFile(const std::string& path) {
  platform::DeleteFile(path);
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return WriteTest::kNotARegularFile;  // not opened at all: a device may act on open
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // ELOOP: a link appeared at the last component; ENXIO: a pipe or device
    // without its other end. Both are entries that are not regular files.
    return errno == ELOOP || errno == ENXIO ? WriteTest::kNotARegularFile : WriteTest::kFailed;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return WriteTest::kNotARegularFile;
  }
  const bool truncated = ::ftruncate(fd, 0) == 0;
  ::close(fd);
  platform::DeleteFile(path);
  return truncated ? WriteTest::kWritable : WriteTest::kFailed;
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
  std::string text = TrimTrailingBlanks(QFile::encodeName(fieldText).toStdString());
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
    fieldText = QFile::decodeName(QByteArray::fromStdString(text));
    outputPath = text;
  } else {
    text = NormalizeTypedPath(std::move(text), environment);
    fieldText = QFile::decodeName(QByteArray::fromStdString(text));

    if (FirstRefusedCharacter(fieldText) >= 0) return OutputPathCheck::kRefusedCharacter;
    const WriteTest written = TestWriteFile(text);
    if (written == WriteTest::kNotARegularFile) return OutputPathCheck::kCannotCreateFile;
    if (written == WriteTest::kFailed) {
      const size_t separator = text.find_last_of('/');
      if (separator == std::string::npos || separator < 2) return OutputPathCheck::kCannotCreateFile;
      if (!platform::CreateDirectory(text.substr(0, separator))) return OutputPathCheck::kCannotCreateFolder;
    }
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
