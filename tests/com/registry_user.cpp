// A library with its own copy of the registry code, like a filter server.
#include "platform/system/registry.h"

extern "C" __attribute__((visibility("default"))) int TouchRegistry() {
  platform::RegKey key;
  if (key.Create(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe") != platform::ERROR_SUCCESS) return 1;
  return key.SetString("Touched", u"1") == platform::ERROR_SUCCESS ? 0 : 2;
}
