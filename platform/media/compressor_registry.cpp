/*
 * Keeps compressor entries as subkeys under a category's Instance key in HKEY_CLASSES_ROOT, one
 * subkey per friendly name holding four string values. RegisterCompressor and UnregisterCompressor
 * each write or remove one subkey. ListCompressors reads every subkey back into a CompressorEntry,
 * and EncoderAvailable asks libavcodec whether an encoder name exists. RegisterBuiltinCompressors
 * seeds each category from kBuiltinEntries once, then marks its Instance key so later runs leave
 * the entries as they were changed.
 */
#include "platform/media/compressor_registry.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/media/guids.h"
#include "platform/system/prefix.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

using platform::RegKey;

// The first-use entries: what a fresh machine of the original kind had, as
// far as libavcodec can encode it.
struct BuiltinEntry {
  const GUID* category;
  const char* friendlyName;
  const com::CLSID* filterClass;
  const char* encoder;
  const char* fourCC;
};
// Each row is seeded only into its own category, and only when this build's libavcodec has its
// encoder; the audio row keeps its format tag as hexadecimal text in the fourCC field.
const BuiltinEntry kBuiltinEntries[] = {
    {&CLSID_VideoCompressorCategory, "Microsoft MPEG-4 Video Codec V3", &CLSID_VideoCompressor, "msmpeg4", "MP43"},
    {&CLSID_VideoCompressorCategory, "Microsoft MPEG-4 Video Codec V2", &CLSID_VideoCompressor, "msmpeg4v2", "MP42"},
    {&CLSID_VideoCompressorCategory, "Cinepak Codec by Radius", &CLSID_VideoCompressor, "cinepak", "cvid"},
    {&CLSID_VideoCompressorCategory, "Microsoft Video 1", &CLSID_VideoCompressor, "msvideo1", "CRAM"},
    {&CLSID_AudioCompressorCategory, "MPEG Layer-3", &CLSID_AudioCompressor, "libmp3lame", "0x0055"},
};

// Set on a category's instance key once its built-in entries were written,
// so that an entry removed later stays removed.
constexpr const char* kBuiltinsWritten = "BuiltinsRegistered";

// A path relative to HKEY_CLASSES_ROOT: CLSID, then the GUID in GuidToString form, then Instance.
std::string InstanceKey(const GUID& category) {
  return "CLSID\\" + com::GuidToString(category) + "\\Instance";
}

// A missing or unreadable value reads as an empty string, which callers cannot tell apart from a
// value stored empty.
std::string ReadText(const RegKey& key, const char* name) {
  std::u16string text;
  if (key.QueryString(name, &text) != platform::ERROR_SUCCESS) return {};
  return platform::Utf16ToUtf8(text);
}

// Success becomes S_OK; any other status is wrapped with HRESULT_FROM_WIN32.
com::HRESULT FromStatus(platform::LSTATUS status) {
  return status == platform::ERROR_SUCCESS ? com::S_OK : com::HRESULT_FROM_WIN32(status);
}

}  // namespace

com::HRESULT RegisterCompressor(const GUID& category, const CompressorEntry& entry) {
  // The name is a key name: a backslash would make it a path.
  if (entry.friendlyName.empty() || entry.friendlyName.find('\\') != std::string::npos) {
    return com::E_INVALIDARG;
  }
  // Create also opens an existing subkey, so registering a name again overwrites its values in
  // place. The values are written in order, and the first failure stops the rest, leaving an entry
  // with only the earlier values.
  RegKey key;
  platform::LSTATUS status =
      key.Create(platform::HKEY_CLASSES_ROOT, InstanceKey(category) + "\\" + entry.friendlyName);
  if (status == platform::ERROR_SUCCESS) {
    status = key.SetString("FriendlyName", platform::Utf8ToUtf16(entry.friendlyName));
  }
  if (status == platform::ERROR_SUCCESS) {
    status = key.SetString("CLSID", platform::Utf8ToUtf16(com::GuidToString(entry.filterClass)));
  }
  if (status == platform::ERROR_SUCCESS) status = key.SetString("Encoder", platform::Utf8ToUtf16(entry.encoder));
  if (status == platform::ERROR_SUCCESS) status = key.SetString("FourCC", platform::Utf8ToUtf16(entry.fourCC));
  return FromStatus(status);
}

com::HRESULT UnregisterCompressor(const GUID& category, const std::string& friendlyName) {
  // The same check as in RegisterCompressor keeps the path to a single direct subkey of Instance.
  if (friendlyName.empty() || friendlyName.find('\\') != std::string::npos) return com::E_INVALIDARG;
  const platform::LSTATUS status =
      platform::RegDeleteTree(platform::HKEY_CLASSES_ROOT, InstanceKey(category) + "\\" + friendlyName);
  // A missing entry gives S_FALSE instead of an error, so removing an entry twice is harmless.
  if (status == platform::ERROR_FILE_NOT_FOUND) return com::S_FALSE;
  return FromStatus(status);
}

std::vector<CompressorEntry> ListCompressors(const GUID& category) {
  std::vector<CompressorEntry> entries;
  RegKey instances;
  // A category whose Instance key is missing, or cannot be opened or enumerated, lists as empty
  // instead of failing.
  if (instances.Open(platform::HKEY_CLASSES_ROOT, InstanceKey(category)) != platform::ERROR_SUCCESS) {
    return entries;
  }
  std::vector<std::string> names;
  if (instances.EnumSubKeys(&names) != platform::ERROR_SUCCESS) return entries;
  for (const std::string& name : names) {
    RegKey key;
    // Subkeys that cannot be opened are skipped. Incomplete entries still list: the key name
    // stands in for a missing FriendlyName, a missing or malformed CLSID becomes GUID_NULL, and
    // Encoder and FourCC stay empty.
    if (key.Open(instances, name) != platform::ERROR_SUCCESS) continue;
    CompressorEntry entry;
    entry.friendlyName = ReadText(key, "FriendlyName");
    if (entry.friendlyName.empty()) entry.friendlyName = name;
    entry.filterClass = com::GuidFromString(ReadText(key, "CLSID")).value_or(com::GUID_NULL);
    entry.encoder = ReadText(key, "Encoder");
    entry.fourCC = ReadText(key, "FourCC");
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool EncoderAvailable(const std::string& encoder) {
  // An empty name is refused before libavcodec is asked; a name known only as a decoder gives
  // false.
  return !encoder.empty() && avcodec_find_encoder_by_name(encoder.c_str()) != nullptr;
}

void RegisterBuiltinCompressors() {
  // What the machine came with: written as an administrator would have.
  platform::MachineSetupScope machine;
  for (const GUID* category : {&CLSID_VideoCompressorCategory, &CLSID_AudioCompressorCategory}) {
    RegKey instances;
    if (instances.Create(platform::HKEY_CLASSES_ROOT, InstanceKey(*category)) != platform::ERROR_SUCCESS) {
      continue;
    }
    uint32_t written = 0;
    // A marker that is missing or zero means the category has not been seeded yet; any other value
    // skips it entirely.
    if (instances.QueryDword(kBuiltinsWritten, &written) == platform::ERROR_SUCCESS && written) continue;
    for (const BuiltinEntry& row : kBuiltinEntries) {
      if (*row.category != *category || !EncoderAvailable(row.encoder)) continue;
      // Failures of single entries are ignored, and the marker below is set anyway, so a failed
      // write is never retried on a later run.
      RegisterCompressor(*category, {row.friendlyName, *row.filterClass, row.encoder, row.fourCC});
    }
    instances.SetDword(kBuiltinsWritten, 1);
  }
}

}  // namespace dshow
