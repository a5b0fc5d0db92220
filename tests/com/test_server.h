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
// Faulty classes of the library: its DllGetClassObject succeeds without a
// factory, or the factory's CreateInstance succeeds without an object.
inline constexpr com::CLSID CLSID_NoFactory{
    0x6E1B2D40, 0x1C3A, 0x4E57, {0x9A, 0x10, 0x2B, 0x33, 0x44, 0x55, 0x66, 0x04}};
inline constexpr com::CLSID CLSID_NoObject{
    0x6E1B2D40, 0x1C3A, 0x4E57, {0x9A, 0x10, 0x2B, 0x33, 0x44, 0x55, 0x66, 0x05}};
// A counter whose DllGetClassObject stops at a gate: it writes one byte to
// the descriptor named first in $COM_TEST_SERVER_GATE ("entered,proceed")
// and waits for one byte on the second before it makes the factory.
inline constexpr com::CLSID CLSID_GatedCounter{
    0x6E1B2D40, 0x1C3A, 0x4E57, {0x9A, 0x10, 0x2B, 0x33, 0x44, 0x55, 0x66, 0x06}};
inline constexpr char kTestServerGate[] = "COM_TEST_SERVER_GATE";
