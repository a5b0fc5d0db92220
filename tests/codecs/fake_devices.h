// A scripted system device enumerator for tests: registered in place of the
// media layer's own under CLSID_SystemDeviceEnum, it lists the entries a test
// puts into FakeDevices and makes a FakeCompressor for an entry that binds.
// It can fail to be created or to enumerate a category, and each entry can
// fail at its property bag, its name or its filter. Every object it makes
// counts as live until released, so tests see leaks.
//
// Test thread only.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/filters/base_filter.h"
#include "platform/filters/interfaces.h"

namespace codecs_testing {

struct FakeEntry {
  enum Fault { kNone, kNoPropertyBag, kNoName, kNoFilter };
  std::u16string name;
  Fault fault = kNone;
  // Listed only while this file exists (empty: always), the way an
  // installer makes a compressor appear.
  std::string presentWith = {};
};

struct FakeDevices {
  enum Mode { kWorking, kNoDeviceEnumerator, kNoClassEnumerator };
  Mode mode = kWorking;
  std::vector<FakeEntry> video;
  std::vector<FakeEntry> audio;

  int classEnumerators = 0;           // categories enumerated
  std::vector<std::u16string> bound;  // entries whose filter was made, in order

  // Back to a working enumerator without entries and records.
  void Reset() { *this = FakeDevices{}; }
};

// The one scripted machine; the enumerator reads it when it is created.
FakeDevices& Devices();

// Registers the fake under CLSID_SystemDeviceEnum among the built-in classes.
// Call before anything else registers that class: the first table wins.
void InstallFakeDeviceEnumerator();

// Enumerator objects alive now (device enumerator, category enumerators,
// entries, property bags); compressors are counted by dshow::CUnknown.
int LiveEnumerationObjects();

// The filter an entry binds to: no pins, remembers its entry's name.
class FakeCompressor : public dshow::CBaseFilter {
 public:
  explicit FakeCompressor(std::u16string name);
  int GetPinCount() override { return 0; }
  dshow::CBasePin* GetPin(int) override { return nullptr; }
  const std::u16string& Name() const { return name_; }

 private:
  std::u16string name_;
};

// The entry name of a filter the fake made.
std::u16string NameOf(dshow::IBaseFilter* filter);

}  // namespace codecs_testing
