// Loading shared libraries (LoadLibraryW / GetProcAddress / FreeLibrary).
#pragma once

#include <string>

namespace platform {

using HMODULE = void*;

// Null when the library cannot be loaded. Each successful load is matched by
// one FreeLibrary.
HMODULE LoadLibrary(const std::string& path);
// Null when the entry point does not exist.
void* GetProcAddress(HMODULE module, const char* name);
bool FreeLibrary(HMODULE module);
// Why the last LoadLibrary/GetProcAddress on this thread failed.
std::string LastLibraryError();

}  // namespace platform
