// The output location: turns what stands in the output field into the full
// path of a movie file with the extension "mp4" (or "mpeg4" when typed so),
// makes sure it can be written, and derives the output folder and the path
// of the intermediate file from it.
//
// Paths are native byte strings with "/" as separator; a "\" typed by the
// user is read as "/". A path that is not absolute is taken from the home
// folder, the stand-in for the drive of the Windows folder.
#pragma once

#include <QString>
#include <string>

namespace quenlay {

inline constexpr char kIntermediateFileName[] = "TempData.avi";

struct OutputEnvironment {
  std::string windowsFolder;    // empty when it cannot be obtained
  std::string homeFolder;       // base of relative paths
  std::string outputExtension;  // "mp4"
};

struct OutputLocation {
  std::string outputPath;        // the final movie
  std::string outputFolder;      // outputPath up to and including its last "/"
  std::string intermediatePath;  // outputFolder + "TempData.avi"
  // A failed check: the file or folder at fault and the system's error
  // (errno), for the message; empty and 0 when the check says it all.
  std::string faultPath;
  int faultError = 0;
};

enum class OutputPathCheck {
  kValid,
  kNoOutputDirectory,  // no Windows folder for the default output
  kCannotCreateFile,   // the file cannot be written and no folder can help
  kCannotCreateFolder, // the missing folder level could not be created
  kRefusedCharacter,   // a double quote or a control character in the path
};

// The message shown for a failed check; empty for kValid. For
// kRefusedCharacter it names the first such character of `fieldText` (the
// field as the check left it).
QString OutputPathMessage(OutputPathCheck check, const QString& fieldText = {});
// The same, followed by the path at fault and what the system said of it
// ("/media/card/movie.mp4: Read-only file system") when the check found one.
QString OutputPathMessage(OutputPathCheck check, const QString& fieldText, const OutputLocation& location);

// Runs the checks on `fieldText` (the output field), which it replaces with
// the normalised path as far as it got. On kValid `location` is set; on any
// other result only `fieldText` and the fault of `location` may have changed. An empty field gives
// "Output.<ext>" in the folder "Quenlay" beside the Windows folder, created
// when missing and not write-tested. Otherwise a new file is made in the
// movie's folder and deleted again as a write test; an earlier movie of that
// name is left as it is (the encoder replaces it only with a complete one).
// When the test fails, one missing folder level is created; a folder that
// exists but cannot be written gives kCannotCreateFile. A folder, a link, a
// pipe or a device at the path is never replaced by the movie and gives
// kCannotCreateFile, and the test never waits. On failure `location` names
// the path at fault and the error (faultPath, faultError). A path
// holding what the encoder's command line cannot carry (a double quote, a
// control character) gives kRefusedCharacter; any other character a name may
// hold here ("?", "*", "<", "|"...) is accepted. Window thread only.
OutputPathCheck ValidateOutputPath(QString& fieldText, const OutputEnvironment& environment,
                                   OutputLocation& location);

// The output field's text for a folder picked with "Browse": the folder,
// "/" unless it ends with a separator, "Output." and the extension.
QString OutputFieldForFolder(const QString& folder, const QString& outputExtension);

}  // namespace quenlay
