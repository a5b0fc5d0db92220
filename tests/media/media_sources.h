// Push sources for tests and benchmarks of the media layer: a filter with
// one output pin and its own streaming thread, like the render engine's
// group pins. It delivers a fixed number of samples as fast as downstream
// takes them, then the end of stream, and answers IMediaSeeking with its
// duration and the end time of the last sample delivered.
//
// The thread starts when the filter leaves Stopped and is joined by Stop
// (which first decommits the allocator, so a thread waiting for a buffer
// wakes). A source can be told to hold before a given sample until released
// or stopped, so that tests can look at a graph in the middle of a run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/filters/base_filter.h"
#include "platform/filters/media_type.h"
#include "platform/media/interfaces.h"

namespace media_test {

using com::ComPtr;
using dshow::HRESULT;
using dshow::REFERENCE_TIME;

inline constexpr REFERENCE_TIME kNtscFrame = 333667;  // 100-ns units at 30000/1001

// An RGB24 VideoInfo type, rows bottom-up, the frame duration of 29.97 fps.
dshow::CMediaType Rgb24Type(int width, int height);
// A 16-bit PCM type.
dshow::CMediaType PcmType(int rate, int channels);

class PushPin;

class PushSource final : public dshow::CBaseFilter, public dshow::IMediaSeeking {
 public:
  // Writes sample `index` into `bytes` (room for `size`); returns the
  // bytes written.
  using Fill = std::function<long(int64_t index, uint8_t* bytes, long size)>;
  // Start time of sample `index` (the end of the last one for index == count).
  using Timing = std::function<REFERENCE_TIME(int64_t index)>;

  static ComPtr<PushSource> Create(const dshow::CMediaType& type, int64_t count, long sampleBytes,
                                   Timing timing, Fill fill);
  // `frames` frames of a still picture with a vertical strip that moves
  // right by 8 pixels a frame, at 29.97 fps; frame 0 is a key frame like
  // every other.
  static ComPtr<PushSource> MovingStrip(int width, int height, int64_t frames);
  // `seconds` of a 440 Hz tone, 16-bit, in buffers of 1/10 s.
  static ComPtr<PushSource> Tone(int rate, int channels, double seconds);

  ~PushSource() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(com::REFIID iid, void** object) override;

  int GetPinCount() override { return 1; }
  dshow::CBasePin* GetPin(int index) override;
  dshow::IPin* Output();

  HRESULT Pause() override;
  HRESULT Stop() override;

  // IMediaSeeking
  HRESULT GetCapabilities(dshow::DWORD* capabilities) override;
  HRESULT GetDuration(dshow::LONGLONG* duration) override;
  HRESULT GetCurrentPosition(dshow::LONGLONG* position) override;

  // Makes the thread wait before delivering sample `index` (-1: never).
  void HoldBefore(int64_t index);
  void Unhold();
  // Waits until the thread holds (true) or ended (false).
  bool WaitUntilHeld();
  int64_t Delivered() const { return delivered_.load(); }
  // The first failure of a delivery in the last run (S_OK when none).
  HRESULT Failure() const { return failure_.load(); }
  bool ThreadRunning() const { return running_.load(); }
  // The sample objects this source delivered in the last run.
  std::set<dshow::IMediaSample*> DeliveredSamples();

 private:
  PushSource(int64_t count, long sampleBytes, Timing timing, Fill fill);
  void Stream();
  void Ended();

  std::unique_ptr<PushPin> pin_;
  const int64_t count_;
  const long sampleBytes_;
  const Timing timing_;
  const Fill fill_;

  std::thread thread_;  // under the state lock
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  std::atomic<int64_t> delivered_{0};
  std::atomic<REFERENCE_TIME> position_{0};
  std::atomic<HRESULT> failure_{0};

  std::mutex samplesLock_;  // guards samples_
  std::set<dshow::IMediaSample*> samples_;

  std::mutex holdLock_;  // guards the two fields below
  std::condition_variable holdChanged_;
  int64_t holdBefore_ = -1;
  bool holding_ = false;
};

class RenderPin;

// A renderer: one input pin taking a major type (and a subtype when given),
// no output pin. It counts the samples it receives, keeps a copy of the
// first one's bytes and the set of sample objects it saw, and reports
// EC_COMPLETE to its graph at the end of the stream. Told to fail at a
// sample, it reports EC_ERRORABORTEX instead and refuses that sample.
class TestRenderer final : public dshow::CBaseFilter {
 public:
  static ComPtr<TestRenderer> Create(const dshow::GUID& majorType, const dshow::GUID& subtype = com::GUID_NULL);
  ~TestRenderer() override;

  int GetPinCount() override { return 1; }
  dshow::CBasePin* GetPin(int index) override;
  dshow::IPin* Input();

  void FailAt(int64_t index) { failAt_ = index; }
  int64_t Received() const { return received_.load(); }
  int EndOfStreams() const { return endOfStreams_.load(); }
  std::vector<uint8_t> FirstBytes();
  std::set<dshow::IMediaSample*> SeenSamples();
  dshow::CMediaType Connection();

 private:
  friend class RenderPin;
  TestRenderer();
  HRESULT Render(dshow::IMediaSample* sample);
  HRESULT End();

  std::unique_ptr<RenderPin> pin_;
  std::atomic<int64_t> failAt_{-1};
  std::atomic<int64_t> received_{0};
  std::atomic<int> endOfStreams_{0};
  std::mutex lock_;  // guards the fields below
  std::vector<uint8_t> first_;
  std::set<dshow::IMediaSample*> seen_;
};

}  // namespace media_test
