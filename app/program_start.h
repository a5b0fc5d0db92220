// The start of the program without its window: the media platform, and the
// steps of the main window's initialisation that are not widgets (the job
// flags, the prefix, the folders, the settings, the components and the XviD
// check). The main window and quenlay-make both start through here; the
// window adds its widgets at the hooks.
//
// Window thread only (the thread that runs the job).
#pragma once

#include <functional>

#include "app/codec_environment.h"
#include "app/program_state.h"
#include "app/window_port.h"

namespace quenlay {

// The resizing filter library, registered at every start.
inline constexpr char kFilterLibrary[] = "Stavrel.dll";

// COM for the calling thread, the platform's built-in classes and the
// compressors a fresh machine has (a settings database that another program
// holds is waited for a few seconds at most). Once, before StartProgram.
void StartMediaPlatform();
// Uninitialises COM for the calling thread.
void EndMediaPlatform();

// Where a front end's own steps join the start. Empty hooks are skipped.
struct StartUpHooks {
  // The folders are known and the start goes on: the window sets up its
  // icons, progress range and list columns.
  std::function<void()> foldersFound;
  // Before the XviD compressor may be offered: the window comes to the front.
  std::function<void()> beforeCodecCheck;
};

// In this order: the job flags to 0; a prefix that another user could have
// filled is refused, naming it (false); `programFolder`, `windowsFolder` and
// `systemFolder` (false without a system folder); the frame rate; the
// settings "StartUp", "Version", "InstallDir"; the filter library
// registered; on the first run "StartUp" written, then the registration
// tool and the encoder's libraries; the encoder path; the XviD check, which
// may ask to run the installer. The registry work waits three seconds at
// most, together, for a database that another program holds, and then says
// once that settings can't be saved. True when the start went through.
bool StartProgram(ProgramState& state, CodecEnvironment& codecs, WindowPort& port,
                  const StartUpHooks& hooks = {});

}  // namespace quenlay
