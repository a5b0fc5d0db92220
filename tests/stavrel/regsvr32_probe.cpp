// A library whose registration fails and which cannot be unregistered: what
// regsvr32 reports for such a library.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  return static_cast<int32_t>(0x80004005u);  // E_FAIL
}
