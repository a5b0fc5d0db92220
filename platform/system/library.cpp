#include "platform/system/library.h"

#include <dlfcn.h>

namespace platform {
namespace {
thread_local std::string lastError;
}

HMODULE LoadLibrary(const std::string& path) {
  // RTLD_LOCAL keeps each library's symbols to itself: libraries that link
  // the platform layer statically must not resolve into each other.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    lastError = e ? e : "cannot load " + path;
  }
  return handle;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) {
    lastError = "no library";
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(module, name);
  if (!symbol) {
    const char* e = ::dlerror();
    lastError = e ? e : std::string("no entry point ") + name;
  }
  return symbol;
}

bool FreeLibrary(HMODULE module) { return module && ::dlclose(module) == 0; }

std::string LastLibraryError() { return lastError; }

}  // namespace platform
