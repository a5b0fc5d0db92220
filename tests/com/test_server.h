// The interface served by the test in-process server library.
#pragma once

#include "platform/com/unknown.h"

struct ITestCounter : com::IUnknown {
  static constexpr com::GUID kIid{0x6E1B2D40, 0x1C3A, 0x4E57, {0x9A, 0x10, 0x2B, 0x33, 0x44, 0x55, 0x66, 0x01}};
  virtual int Next() = 0;

 protected:
  ~ITestCounter() = default;
};

// Served by the library.
inline constexpr com::CLSID CLSID_TestCounter{
    0x6E1B2D40, 0x1C3A, 0x4E57, {0x9A, 0x10, 0x2B, 0x33, 0x44, 0x55, 0x66, 0x02}};
// Registered to the library in a test, but not served by it.
inline constexpr com::CLSID CLSID_NotServed{
    0x6E1B2D40, 0x1C3A, 0x4E57, {0x9A, 0x10, 0x2B, 0x33, 0x44, 0x55, 0x66, 0x03}};
