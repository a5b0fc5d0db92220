// Small filters and a graph for tests, built on the filter base classes: a
// source that pushes frames from the test's thread, a sink that queues what
// it receives for the test to read, and a graph that records reconnection
// requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/filters/base_filter.h"
#include "platform/filters/guids.h"
#include "platform/filters/media_type.h"

namespace filters_test {

using com::ComPtr;
using dshow::HRESULT;

// An uncompressed RGB video type in the VideoInfo format.
dshow::CMediaType VideoType(const com::GUID& subtype, int width, int height, int bits);
dshow::CMediaType Rgb24(int width, int height);
// A PCM audio type.
dshow::CMediaType AudioType();

// Per-frame settings of TestSource::Deliver.
struct Frame {
  dshow::REFERENCE_TIME start = 0;
  dshow::REFERENCE_TIME end = 0;
  bool timed = true;
  bool preroll = false;
  bool syncPoint = true;
  bool discontinuity = false;
};

class SourcePin;

// One output pin offering and accepting exactly one type; its allocator (the
// downstream pin's or its own) gets `buffers` buffers of `bufferSize` bytes
// (the type's sample size when 0).
class TestSource : public dshow::CBaseFilter {
 public:
  static ComPtr<TestSource> Create(const dshow::CMediaType& type, int buffers = 1,
                                   int bufferSize = 0);
  ~TestSource() override;

  int GetPinCount() override { return 1; }
  dshow::CBasePin* GetPin(int index) override;
  dshow::IPin* Output();

  // Takes a buffer (waiting for a free one), lets `fill` write it, sets the
  // frame's times and flags, delivers it and lets it go.
  HRESULT Deliver(const std::function<void(uint8_t* bytes, long size)>& fill, const Frame& frame = {});
  HRESULT DeliverUniform(uint8_t value, const Frame& frame = {});
  HRESULT DeliverEndOfStream();
  // Free samples of the allocator in use (-1 without one).
  long FreeBuffers();

 private:
  TestSource();
  std::unique_ptr<SourcePin> pin_;
};

class SinkPin;

// One input pin accepting every type of a major type. It queues each sample
// it receives (with a reference) for Take.
class TestSink : public dshow::CBaseFilter {
 public:
  struct Options {
    com::GUID majorType = dshow::MEDIATYPE_Video;
    bool hasRequirements = false;
    dshow::ALLOCATOR_PROPERTIES requirements{};
    std::vector<dshow::CMediaType> proposals;
  };

  static ComPtr<TestSink> Create();
  static ComPtr<TestSink> Create(const Options& options);
  ~TestSink() override;

  int GetPinCount() override { return 1; }
  dshow::CBasePin* GetPin(int index) override;
  dshow::IPin* Input();

  // The next received sample, waiting up to `timeout`; null when none came.
  ComPtr<dshow::IMediaSample> Take(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  size_t Queued();
  int EndOfStreamCount();
  // What the upstream pin chose, and the allocator this pin offered itself.
  ComPtr<dshow::IMemAllocator> NotifiedAllocator();
  bool NotifiedReadOnly();
  ComPtr<dshow::IMemAllocator> OfferedAllocator();

 private:
  friend class SinkPin;
  explicit TestSink(const Options& options);
  void Push(dshow::IMediaSample* sample);

  Options options_;
  std::unique_ptr<SinkPin> pin_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable arrived_;
  std::deque<ComPtr<dshow::IMediaSample>> queue_;
  int endOfStream_ = 0;
};

// A graph of filters: connects, runs and stops them, and records the
// reconnection requests it receives instead of acting on them.
class TestGraph : public dshow::CUnknown, public dshow::IFilterGraph {
 public:
  static ComPtr<TestGraph> Create();
  ~TestGraph() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(com::REFIID iid, void** object) override;

  HRESULT AddFilter(dshow::IBaseFilter* filter, dshow::LPCWSTR name) override;
  HRESULT RemoveFilter(dshow::IBaseFilter* filter) override;
  HRESULT FindFilterByName(dshow::LPCWSTR name, dshow::IBaseFilter** filter) override;
  HRESULT ConnectDirect(dshow::IPin* output, dshow::IPin* input,
                        const dshow::AM_MEDIA_TYPE* type) override;
  HRESULT Reconnect(dshow::IPin* pin) override;
  HRESULT Disconnect(dshow::IPin* pin) override;

  // Pause then run every filter; stop every filter, last added first.
  HRESULT Run();
  HRESULT Stop();
  // Both ends of every connection of every filter.
  void DisconnectAll();

  std::vector<dshow::IPin*> reconnects;       // pins asked for, in order
  std::function<void(dshow::IPin*)> onReconnect;  // runs inside Reconnect

 private:
  TestGraph();
  std::vector<ComPtr<dshow::IBaseFilter>> filters_;
};

// The pin of `filter` with the given direction (the first one).
ComPtr<dshow::IPin> FindPin(dshow::IBaseFilter* filter, dshow::PIN_DIRECTION direction);

}  // namespace filters_test
