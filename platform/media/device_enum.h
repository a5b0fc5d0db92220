// The system device enumerator (CLSID_SystemDeviceEnum): ICreateDevEnum over
// the compressor entries of the registry (compressor_registry.h).
//
// CreateClassEnumerator for CLSID_VideoCompressorCategory or
// CLSID_AudioCompressorCategory lists the category's entries in registry
// order, one moniker each; a category without entries (or another category)
// gives S_FALSE and no enumerator. The first use on a prefix writes the
// built-in entries (RegisterBuiltinCompressors), once.
//
// A moniker's property bag (BindToStorage) answers "FriendlyName", "CLSID",
// "Encoder" and "FourCC" as VT_BSTR. BindToObject creates the entry's filter
// class through COM and configures it with the entry's encoder and code; an
// entry whose encoder this build lacks fails with kEncoderMissing
// (compressor_setup.h), a class that cannot be created with COM's answer.
// The enumerator lists the entries as they were when it was made.
#pragma once

#include "platform/media/interfaces.h"

namespace dshow {

// The creation function of CLSID_SystemDeviceEnum.
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
