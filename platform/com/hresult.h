// HRESULT and the codes the system uses.
#pragma once

#include <cstdint>

namespace com {

using HRESULT = int32_t;
using ULONG = uint32_t;
using BOOL = int;

// Success codes, S_FALSE (1) among them, are non-negative; every failure code has the top bit set
// and so is negative as an int32_t.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Reinterprets the unsigned code, so 0x80004005 becomes a negative HRESULT that FAILED reports.
constexpr HRESULT MakeHresult(uint32_t code) { return static_cast<HRESULT>(code); }
// A Win32 error code (registry, files) as an HRESULT: 2 -> 0x80070002.
constexpr HRESULT HRESULT_FROM_WIN32(long error) {
  // Zero and negative values pass through unchanged, so 0 stays S_OK; positive codes keep their
  // low 16 bits. For example, 5 becomes 0x80070005, which is E_ACCESSDENIED.
  return error <= 0 ? static_cast<HRESULT>(error)
                    : static_cast<HRESULT>((static_cast<uint32_t>(error) & 0xFFFF) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
// SUCCEEDED treats this as success, yet it differs from S_OK; code that compares against S_OK
// takes it as "no".
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x8004015C);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
// Same value as HRESULT_FROM_WIN32(2).
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = MakeHresult(0x80070002);

}  // namespace com
