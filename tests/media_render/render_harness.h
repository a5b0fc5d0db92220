// What the render tests drive the engine with: a graph that records the
// events its filters raise, a sink that looks at every sample as it
// arrives, Stavrel.dll registered in the test's prefix, and a builder of
// timelines laid out the way the composition lays them out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "platform/com/com_ptr.h"
#include "platform/filters/base_filter.h"
#include "platform/filters/media_type.h"
#include "platform/media/interfaces.h"

namespace media_test {

using com::ComPtr;
using dshow::HRESULT;
using dshow::REFERENCE_TIME;

struct RecordedEvent {
  long code = 0;
  HRESULT result = 0;
  std::string text;  // of EC_ERRORABORTEX
};

// A filter graph for tests: connects directly, starts the filters
// downstream first and stops them upstream first, and records the events
// sent to its IMediaEventSink.
class EventGraph : public dshow::CUnknown, public dshow::IGraphBuilder, public dshow::IMediaEventSink {
 public:
  static ComPtr<EventGraph> Create();
  ~EventGraph() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(com::REFIID iid, void** object) override;

  HRESULT AddFilter(dshow::IBaseFilter* filter, dshow::LPCWSTR name) override;
  HRESULT RemoveFilter(dshow::IBaseFilter* filter) override;
  HRESULT FindFilterByName(dshow::LPCWSTR name, dshow::IBaseFilter** filter) override;
  HRESULT ConnectDirect(dshow::IPin* output, dshow::IPin* input, const dshow::AM_MEDIA_TYPE* type) override;
  HRESULT Reconnect(dshow::IPin* pin) override;
  HRESULT Disconnect(dshow::IPin* pin) override;
  HRESULT Connect(dshow::IPin* output, dshow::IPin* input) override;
  HRESULT Notify(dshow::LONG code, dshow::LONG_PTR param1, dshow::LONG_PTR param2) override;

  HRESULT Run();
  HRESULT Stop();
  std::vector<RecordedEvent> Events();
  // Waits until `done` holds for the events, up to `limit`.
  bool WaitForEvent(long code, std::chrono::milliseconds limit);
  size_t FilterCount();

 private:
  EventGraph();
  std::vector<ComPtr<dshow::IBaseFilter>> filters_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

struct ReceivedSample {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  long length = 0;
};

// One input pin taking any type of a major type; it reads every sample on
// arrival (keeping the bytes when asked to) and lets it go at once.
class ProbeSink : public dshow::CBaseFilter {
 public:
  static ComPtr<ProbeSink> Create(const com::GUID& majorType, bool keepBytes);
  ~ProbeSink() override;

  int GetPinCount() override { return 1; }
  dshow::CBasePin* GetPin(int index) override;
  dshow::IPin* Input();

  // Waits for EndOfStream, up to `limit`.
  bool WaitForEnd(std::chrono::milliseconds limit);
  // Waits until `count` samples came, up to `limit`.
  bool WaitForSamples(size_t count, std::chrono::milliseconds limit);
  bool Ended();
  std::vector<ReceivedSample> Samples();
  // The bytes of sample i (kept samples only).
  std::vector<uint8_t> Bytes(size_t i);
  // Every byte received, in order (kept samples only).
  std::vector<uint8_t> AllBytes();
  dshow::CMediaType ConnectedType();

 private:
  class Pin;
  friend class Pin;
  ProbeSink(const com::GUID& majorType, bool keepBytes);
  void Received(dshow::IMediaSample* sample);
  void EndReached();

  const bool keepBytes_;
  std::unique_ptr<Pin> pin_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedSample> samples_;
  std::vector<std::vector<uint8_t>> bytes_;
  bool ended_ = false;
};

// The colour of pixel (x, y), y counted from the top, in a bottom-up RGB24
// frame of the given size.
Rgb PixelAt(const std::vector<uint8_t>& frame, int width, int height, int x, int y);

// Loads Stavrel.dll and registers it in the current prefix.
bool RegisterStavrel();

// Timelines as the composition lays them out: photo i on track i from
// i*D to (i+2)*D (the last one to `lastStop`), a transition over its first
// D unless the effect is None; music copies end to end on an audio group.
struct PhotoShow {
  int width = 80;
  int height = 60;
  double fps = 29.97;
  REFERENCE_TIME photoTime = 10'000'000;  // D
  std::vector<std::string> photos;
  std::vector<int> stretchModes;  // per photo; 3 when missing
  int effect = 3;                 // 0 None, 1 Move Left, 2 Double Direction, 3 Move Right
  REFERENCE_TIME lastStop = 0;    // 0: (N + 1) * D
  bool audio = true;
  std::string music;
  // Audio copies: (timeline start, timeline stop, media start, media stop).
  struct Copy {
    REFERENCE_TIME start, stop, mediaStart, mediaStop;
  };
  std::vector<Copy> copies;
};

ComPtr<dshow::IAMTimeline> BuildShow(const PhotoShow& show);

}  // namespace media_test
