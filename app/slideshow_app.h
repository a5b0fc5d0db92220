// The application object: the whole life of the program. It takes no
// command-line arguments. Construct it after the QApplication, on its thread.
#pragma once

namespace quenlay {

class SlideshowApp {
 public:
  // Initialises COM and the "CORONA" look, runs the main window modally and
  // returns false once it has ended, so that the program ends.
  bool InitInstance();
  // Drops the look and uninitialises COM; the program's exit code.
  int ExitInstance();
};

}  // namespace quenlay
