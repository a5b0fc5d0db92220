// The built-in classes of the media layer, created through
// com::CoCreateInstance. The program calls RegisterMediaClasses once at
// start-up, after dshow::RegisterFilterClasses; calling it again has no
// further effect. It also silences the FFmpeg libraries' console messages.
#pragma once

namespace dshow {

void RegisterMediaClasses();

}  // namespace dshow
