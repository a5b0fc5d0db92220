// Looking an installed compressor up by its friendly name in one category of
// the system device enumerator. The video and the audio choice share it.
// Window thread only; COM must be initialised on it.
#pragma once

#include <string_view>

#include "platform/filters/interfaces.h"

namespace quenlay {

class WindowPort;

// Walks the category's entries in the enumerator's order and binds the first
// whose "FriendlyName" equals `friendlyName` whole and case-sensitively. An
// entry whose property bag or name cannot be read is skipped; a matching
// entry that does not bind ends the search (a later entry of the same name
// is not tried). On true *filter holds one reference, which the caller
// releases; on false it is null.
//
// A device enumerator that cannot be created shows "Failed to create system
// enumerator", a category that cannot be enumerated "Failed to create class
// enumerator" (the application's standard box); a category without entries
// gives false without a message.
bool FindCompressorInCategory(WindowPort& port, const com::GUID& category, std::u16string_view friendlyName,
                              dshow::IBaseFilter** filter);

}  // namespace quenlay
