// A stand-in COM server library: its DllRegisterServer appends the path it
// was loaded from to the file named by $CODECS_PROBE_LOG, so a test sees
// which copy was registered, by whom and how often.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  const char* log = std::getenv("CODECS_PROBE_LOG");
  Dl_info info{};
  if (log == nullptr || ::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0) return 0;
  if (std::FILE* file = std::fopen(log, "a")) {
    std::fprintf(file, "%s\n", info.dli_fname);
    std::fclose(file);
  }
  return 0;
}
