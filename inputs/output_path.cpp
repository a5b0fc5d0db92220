#include "inputs/output_path.h"

#include <fcntl.h>
#include <unistd.h>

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

// Characters the original file system refused in a name.
bool HoldsRefusedCharacter(const std::string& path) {
  for (unsigned char c : path) {
    if (c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|' || c == '?' || c == '*') return true;
  }
  return false;
}

bool CanCreateFile(const std::string& path) {
  platform::DeleteFile(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  platform::DeleteFile(path);
  return true;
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

QString OutputPathMessage(OutputPathCheck check) {
  switch (check) {
    case OutputPathCheck::kValid:
      return {};
    case OutputPathCheck::kNoOutputDirectory:
      return QStringLiteral("Please select the output directory!");
    case OutputPathCheck::kCannotCreateFile:
      return QStringLiteral("The output file can't be created. Please check the directory attributes.");
    case OutputPathCheck::kCannotCreateFolder:
      return QStringLiteral("Failed to create the directory. Please create the directory manually.");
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

    if (HoldsRefusedCharacter(text)) return OutputPathCheck::kCannotCreateFile;
    if (!CanCreateFile(text)) {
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
