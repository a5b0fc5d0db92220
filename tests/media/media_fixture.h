// The fixture of the media layer's tests: a private prefix, COM, the
// layer's classes, and a check after every test that no object, thread or
// file descriptor outlived it. Plus helpers to build and run graphs and to
// read a written file with ffprobe.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/filters/base_unknown.h"
#include "platform/filters/filter_classes.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/guids.h"
#include "platform/media/interfaces.h"
#include "platform/media/media_classes.h"
#include "support/temp_prefix.h"

namespace media_test {

// Entries of a /proc/self folder ("fd", "task").
inline int CountEntries(const char* folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count - 1;  // the one opendir holds (for "fd"; harmless for "task")
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize(nullptr)));
    dshow::RegisterFilterClasses();
    dshow::RegisterMediaClasses();
    dshow::RegisterBuiltinCompressors();  // opens the registry once, before counting
    objects_ = dshow::CUnknown::ObjectCount();
    descriptors_ = CountEntries("/proc/self/fd");
    threads_ = CountEntries("/proc/self/task");
  }
  void TearDown() override {
    EXPECT_EQ(dshow::CUnknown::ObjectCount(), objects_) << "objects outlived the test";
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors_) << "file descriptors left open";
    EXPECT_EQ(CountEntries("/proc/self/task"), threads_) << "threads left running";
    com::CoUninitialize();
  }


 public:
  template <class T>
  static com::ComPtr<T> Create(const dshow::CLSID& clsid) {
    com::ComPtr<T> object;
    EXPECT_EQ(com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), com::S_OK);
    return object;
  }

  // The n-th pin (from 0) of a direction, like the composition's FindNthPin.
  static com::ComPtr<dshow::IPin> Pin(dshow::IBaseFilter* filter, dshow::PIN_DIRECTION direction, int n = 0) {
    com::ComPtr<dshow::IEnumPins> pins;
    filter->EnumPins(pins.GetAddressOf());
    for (;;) {
      com::ComPtr<dshow::IPin> pin;
      com::ULONG fetched = 0;
      if (pins->Next(1, pin.GetAddressOf(), &fetched) != com::S_OK) return nullptr;
      dshow::PIN_DIRECTION d;
      pin->QueryDirection(&d);
      if (d == direction && n-- == 0) return pin;
    }
  }

  // Runs the graph and waits in 100 ms steps, as the composition does,
  // until an event ends the wait (a guard of a few minutes against a hang).
  static dshow::LONG RunToEnd(dshow::IGraphBuilder* graph) {
    com::ComPtr<dshow::IMediaControl> control;
    com::ComPtr<dshow::IMediaEvent> events;
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    EXPECT_EQ(control->Run(), com::S_OK);
    return WaitForEnd(events.Get());
  }

  static dshow::LONG WaitForEnd(dshow::IMediaEvent* events) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    dshow::LONG code = 0;
    while (code == 0 && std::chrono::steady_clock::now() < deadline) {
      events->WaitForCompletion(100, &code);
    }
    return code;
  }

 protected:
  std::string Scratch(const std::string& name) const { return prefix_.Root() + "/" + name; }

  testing_support::TempPrefix prefix_;

 private:
  long objects_ = 0;
  int descriptors_ = 0;
  int threads_ = 0;
};

// `ffprobe` on a file (with a time limit): "streams.stream.0.codec_name" and
// the like, as its flat output names them, quotes removed.
std::map<std::string, std::string> Probe(const std::string& path, const std::vector<std::string>& extra = {});

// The packets of a file in file order: stream index, presentation time in
// seconds, key frame.
struct PacketInfo {
  int stream;
  double time;
  bool key;
};
std::vector<PacketInfo> ProbePackets(const std::string& path);

}  // namespace media_test
