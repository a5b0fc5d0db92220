// The choice of the video compressor: installed compressors are looked up by
// friendly name in a fixed order of preference, and the XviD installer that
// stands beside the program is offered when neither preferred MPEG-4
// compressor is installed. The start-up check remembers in the setting
// "EncodeInstalled" that XviD was found once.
//
// Window thread only (the composition and the start-up); COM must be
// initialised on it. Messages go through the window port.
#pragma once

#include <string>
#include <string_view>

#include "platform/system/files.h"
#include "platform/filters/interfaces.h"

namespace quenlay {

struct ProgramState;
class WindowPort;

inline constexpr char16_t kXvidCompressor[] = u"XviD MPEG-4 Codec";
inline constexpr char kXvidInstaller[] = "XviD.exe";

// A video compressor by its friendly name (whole, case-sensitive). On true
// *filter holds one reference, released by the caller. Shows the device
// enumerator's failure messages.
bool FindCompressorByName(WindowPort& port, std::u16string_view friendlyName, dshow::IBaseFilter** filter);

// The compressor the composition uses: "XviD MPEG-4 Codec", else "ffdshow
// video encoder"; else the user is asked whether to install XviD, and the
// fallback list is tried (with XviD first when its installer ran). On true
// *filter holds one reference, released by the caller.
bool FindVideoCompressor(ProgramState& state, WindowPort& port, dshow::IBaseFilter** filter,
                         const std::string& programFile = platform::ProgramPath());

// The start-up check: nothing when "EncodeInstalled" is "1"; otherwise looks
// for XviD, records it when found, and offers the installer when not.
int CheckXvidCodec(ProgramState& state, WindowPort& port, const std::string& programFile = platform::ProgramPath());

// Runs "XviD.exe" from the program folder and waits for it to end; the
// window does not respond meanwhile. True when it was started (its own
// outcome is not examined); when it cannot be started the user is told where
// to find it. `programFile` stands for the running program when
// `programFolder` is still empty.
bool InstallXvid(ProgramState& state, WindowPort& port, const std::string& programFile = platform::ProgramPath());

// Ends a running installer (`installerActive`, `installerProcess`); nothing
// when none runs.
void EndInstaller(ProgramState& state);

}  // namespace quenlay
