#include "platform/media/render_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/variant.h"
#include "platform/filters/output_pin.h"
#include "platform/media/interfaces.h"
#include "platform/media/media_det.h"
#include "platform/system/phase_times.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

using com::ComPtr;

constexpr long kAudioFramesPerSample = 4410;

class RenderSourceFilter;

// An output pin with its streaming thread: started when the pin becomes
// active, stopped and joined when it becomes inactive.
class StreamPin : public CBaseOutputPin {
 public:
  StreamPin(RenderSourceFilter* filter, HRESULT* hr, const std::u16string& name, const GroupPlan& group);
  ~StreamPin() override;

  HRESULT Active() override;
  HRESULT Inactive() override;

  // 100-ns time delivered so far; the duration once the stream ended.
  REFERENCE_TIME Position() const { return position_.load(std::memory_order_acquire); }
  // Whether the pin has streamed (it was connected when the filter started).
  bool Streamed() const { return streamed_.load(std::memory_order_acquire); }

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    return IsEqualMediaType(type, group_.outputType) ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(group_.outputType);
  }

  // The thread's work; returns when the stream ended, failed or was stopped.
  virtual void Stream() = 0;
  bool Stopping() const;
  void RequestStop() { stop_.store(true, std::memory_order_release); }
  // Takes a buffer, lets `fill` write `length` bytes, stamps and delivers it.
  // False when the stream must end here (stopping, or downstream refused).
  template <class Fill>
  bool Send(REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity, long length, Fill fill);
  void End();

  RenderSourceFilter* const source_;
  const GroupPlan& group_;
  std::atomic<REFERENCE_TIME> position_{0};
  std::atomic<bool> streamed_{false};

 private:
  std::atomic<bool> stop_{false};
  bool downstreamRefused_ = false;
  std::thread thread_;
};

class VideoPin final : public StreamPin {
 public:
  using StreamPin::StreamPin;

  // A stream waiting for a photo is woken too.
  HRESULT Inactive() override {
    RequestStop();
    {
      std::lock_guard lock(pipelineLock_);
      if (pipeline_) pipeline_->Cancel();
    }
    return StreamPin::Inactive();
  }

 protected:
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  void Stream() override;

 private:
  std::mutex pipelineLock_;
  PhotoPipeline* pipeline_ = nullptr;  // the running stream's; guarded by pipelineLock_
};

class AudioPin final : public StreamPin {
 public:
  using StreamPin::StreamPin;

 protected:
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  void Stream() override;
};

class RenderSourceFilter final : public CBaseFilter, public IMediaSeeking {
 public:
  RenderSourceFilter(std::shared_ptr<const RenderPlan> plan, const GUID& resizerClass,
                     std::shared_ptr<RenderCounters> counters, HRESULT* hr)
      : CBaseFilter("RenderSource", nullptr, CLSID_RenderSource),
        plan_(std::move(plan)),
        resizerClass_(resizerClass),
        counters_(std::move(counters)) {
    for (size_t i = 0; i < plan_->groups.size() && com::SUCCEEDED(*hr); ++i) {
      const GroupPlan& group = plan_->groups[i];
      const std::u16string name = (group.video ? u"Video " : u"Audio ") + platform::Utf8ToUtf16(std::to_string(i));
      StreamPin* pin = group.video ? static_cast<StreamPin*>(new (std::nothrow) VideoPin(this, hr, name, group))
                                   : new (std::nothrow) AudioPin(this, hr, name, group);
      if (!pin) *hr = com::E_OUTOFMEMORY;
      pins_.emplace_back(pin);
    }
  }

  DSHOW_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IMediaSeeking::kIid) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int index) override {
    return index >= 0 && index < GetPinCount() ? pins_[index].get() : nullptr;
  }

  HRESULT Pause() override {
    std::lock_guard lock(StateLock());
    if (IsStopped()) {
      // Settled before any streaming thread starts; dropped after they ended.
      // Not counted, as the graph owns its filters: valid while this filter
      // is in the graph, which it is while it streams.
      eventSink_ = nullptr;
      ComPtr<IMediaEventSink> sink;
      if (Graph() && com::SUCCEEDED(Graph()->QueryInterface(IMediaEventSink::kIid,
                                                            reinterpret_cast<void**>(sink.GetAddressOf())))) {
        eventSink_ = sink.Get();
      }
      aborted_.store(false, std::memory_order_release);
    }
    return CBaseFilter::Pause();
  }

  HRESULT Stop() override {
    std::lock_guard lock(StateLock());
    HRESULT hr = CBaseFilter::Stop();
    eventSink_ = nullptr;
    return hr;
  }

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* capabilities) override {
    if (!capabilities) return com::E_POINTER;
    *capabilities = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return com::S_OK;
  }
  HRESULT GetDuration(LONGLONG* duration) override {
    if (!duration) return com::E_POINTER;
    *duration = plan_->duration;
    return com::S_OK;
  }
  HRESULT GetCurrentPosition(LONGLONG* position) override {
    if (!position) return com::E_POINTER;
    // Lock-free: the graph polls this from the window's thread while the
    // filter may be stopping under its state lock.
    REFERENCE_TIME slowest = plan_->duration;
    bool any = false;
    for (const auto& pin : pins_) {
      if (!pin->Streamed()) continue;
      slowest = std::min(slowest, pin->Position());
      any = true;
    }
    *position = any ? slowest : 0;
    return com::S_OK;
  }

  // From the streaming threads. The first failure of a run is reported; the
  // others only stop their streams.
  void ReportError(HRESULT hr, const std::string& text) {
    if (aborted_.exchange(true, std::memory_order_acq_rel)) return;
    if (!eventSink_) return;
    BSTR message = com::SysAllocString(platform::Utf8ToUtf16(text));
    eventSink_->Notify(EC_ERRORABORTEX, hr, reinterpret_cast<LONG_PTR>(message));
  }
  bool Aborted() const { return aborted_.load(std::memory_order_acquire); }

  const RenderPlan& Plan() const { return *plan_; }
  const GUID& ResizerClass() const { return resizerClass_; }
  RenderCounters& Counters() { return *counters_; }

 private:
  const std::shared_ptr<const RenderPlan> plan_;
  const GUID resizerClass_;
  const std::shared_ptr<RenderCounters> counters_;
  std::vector<std::unique_ptr<StreamPin>> pins_;
  // Set in Pause under the state lock before the threads start and reset in
  // Stop after they were joined; read by the threads in between.
  IMediaEventSink* eventSink_ = nullptr;
  std::atomic<bool> aborted_{false};
};

StreamPin::StreamPin(RenderSourceFilter* filter, HRESULT* hr, const std::u16string& name, const GroupPlan& group)
    : CBaseOutputPin("RenderSourcePin", filter, hr, name.c_str()), source_(filter), group_(group) {}

StreamPin::~StreamPin() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

HRESULT StreamPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (com::FAILED(hr)) return hr;
  stop_.store(false, std::memory_order_release);
  downstreamRefused_ = false;
  position_.store(0, std::memory_order_release);
  streamed_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([this] {
      com::CoInitialize();
      Stream();
      com::CoUninitialize();
    });
  } catch (const std::system_error&) {
    CBaseOutputPin::Inactive();
    return com::E_OUTOFMEMORY;
  }
  return com::S_OK;
}

HRESULT StreamPin::Inactive() {
  RequestStop();
  // A thread waiting for a buffer wakes up when the allocator is decommitted.
  if (allocator_) allocator_->Decommit();
  if (thread_.joinable()) thread_.join();
  return CBaseOutputPin::Inactive();
}

bool StreamPin::Stopping() const {
  return stop_.load(std::memory_order_acquire) || source_->Aborted() || downstreamRefused_;
}

template <class Fill>
bool StreamPin::Send(REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity, long length, Fill fill) {
  ComPtr<IMediaSample> sample;
  if (com::FAILED(GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0)) || !sample) return false;
  BYTE* bytes = nullptr;
  if (com::FAILED(sample->GetPointer(&bytes)) || sample->GetSize() < length) return false;
  if (!fill(bytes)) return false;
  sample->SetActualDataLength(length);
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  const HRESULT hr = Deliver(sample.Get());
  sample.Reset();
  if (hr != com::S_OK) {
    // S_FALSE: downstream wants no more; a failure: downstream has reported it.
    downstreamRefused_ = true;
    if (hr == com::S_FALSE) End();
    return false;
  }
  position_.store(std::min(stop, source_->Plan().duration), std::memory_order_release);
  return true;
}

void StreamPin::End() {
  position_.store(source_->Plan().duration, std::memory_order_release);
  DeliverEndOfStream();
}

// Video ----------------------------------------------------------------------

HRESULT VideoPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  properties->cBuffers = std::max<LONG>(properties->cBuffers, 2);
  properties->cbBuffer = std::max<LONG>(properties->cbBuffer, static_cast<LONG>(group_.outputType.lSampleSize));
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(properties, &actual);
  if (com::FAILED(hr)) return hr;
  return actual.cBuffers >= 1 && actual.cbBuffer >= static_cast<LONG>(group_.outputType.lSampleSize) ? com::S_OK
                                                                                                      : com::E_FAIL;
}

// One photo over what lies below it, during its transition.
struct Layer {
  int photo = -1;
  int revealed = 0;  // columns of the photo shown
  WipeDirection direction = WipeDirection::kLeftToRight;
  bool operator==(const Layer&) const = default;
};

// What a frame shows: the highest photo that covers the whole frame (or
// black), then the photos above it in their transitions.
struct Composition {
  int base = -1;
  std::vector<Layer> layers;
  bool operator==(const Composition&) const = default;
};

using OnScreen = std::vector<std::pair<int, std::shared_ptr<const Picture>>>;  // by photo index

// The composition at time t of the photos on screen, track by track from
// the lowest.
Composition CompositionAt(const GroupPlan& group, REFERENCE_TIME t, const OnScreen& onScreen) {
  Composition now;
  int track = -1;
  int top = -1;  // the photo shown on `track`
  auto settle = [&] {
    if (top < 0) return;
    const TransitionPlan* running = nullptr;
    for (const TransitionPlan& tr : group.tracks[track].transitions) {
      if (tr.start <= t && t < tr.stop) running = &tr;
    }
    if (!running) {
      now.base = top;
      now.layers.clear();
      return;
    }
    Layer layer;
    layer.photo = top;
    layer.revealed = static_cast<int>(static_cast<__int128>(group.width) * (t - running->start) /
                                      (running->stop - running->start));
    layer.direction = running->direction;
    now.layers.push_back(layer);
  };
  // onScreen is in order of start: per track the last one started shows.
  std::vector<std::pair<int, int>> byTrack;  // (track, photo)
  for (const auto& [index, picture] : onScreen) {
    const PhotoPlan& photo = group.photos[index];
    if (photo.start <= t && t < photo.stop) byTrack.emplace_back(photo.track, index);
  }
  std::stable_sort(byTrack.begin(), byTrack.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [trackIndex, index] : byTrack) {
    if (trackIndex != track) {
      settle();
      track = trackIndex;
    }
    top = index;
  }
  settle();
  return now;
}

const uint8_t* PictureOf(const OnScreen& onScreen, int index) {
  for (const auto& [i, picture] : onScreen) {
    if (i == index) return picture->bits.get();
  }
  return nullptr;
}

// Writes a composition with layers into `target` in one pass over the rows:
// what lies below where no layer shows, each layer over its revealed columns.
void Compose(const Composition& c, const OnScreen& onScreen, int width, int height, int stride, uint8_t* target) {
  const uint8_t* base = c.base >= 0 ? PictureOf(onScreen, c.base) : nullptr;
  struct Span {
    const uint8_t* picture;
    size_t from, bytes;
  };
  std::vector<Span> spans;
  for (const Layer& layer : c.layers) {
    const int shown = std::clamp(layer.revealed, 0, width);
    if (shown == 0) continue;
    const size_t from = layer.direction == WipeDirection::kLeftToRight ? 0 : static_cast<size_t>(width - shown) * 3;
    spans.push_back({PictureOf(onScreen, layer.photo), from, static_cast<size_t>(shown) * 3});
  }
  const size_t rowBytes = static_cast<size_t>(stride);
  for (int row = 0; row < height; ++row) {
    const size_t at = static_cast<size_t>(row) * rowBytes;
    uint8_t* out = target + at;
    if (spans.size() == 1) {
      // The usual case: one photo over what lies below, each byte written once.
      const Span& s = spans[0];
      std::memcpy(out + s.from, s.picture + at + s.from, s.bytes);
      const size_t restFrom = s.from == 0 ? s.bytes : 0;
      const size_t restBytes = rowBytes - s.bytes;
      if (base) std::memcpy(out + restFrom, base + at + restFrom, restBytes);
      else std::memset(out + restFrom, 0, restBytes);
      continue;
    }
    if (base) std::memcpy(out, base + at, rowBytes);
    else std::memset(out, 0, rowBytes);
    for (const Span& s : spans) std::memcpy(out + s.from, s.picture + at + s.from, s.bytes);
  }
}

void VideoPin::Stream() {
  const RenderPlan& plan = source_->Plan();
  RenderCounters& counters = source_->Counters();
  const int width = group_.width;
  const int height = group_.height;
  const int stride = Picture::StrideFor(width);
  const size_t imageSize = static_cast<size_t>(stride) * height;
  const int photoCount = static_cast<int>(group_.photos.size());

  PhotoPipeline pipeline(group_, source_->ResizerClass(), &counters);
  {
    std::lock_guard lock(pipelineLock_);
    pipeline_ = &pipeline;
  }
  struct Unpublish {
    VideoPin* pin;
    ~Unpublish() {
      std::lock_guard lock(pin->pipelineLock_);
      pin->pipeline_ = nullptr;
    }
  } unpublish{this};
  OnScreen onScreen;
  int nextPhoto = 0;
  Composition last;
  bool lastValid = false;
  // The last blend, kept when the frame after it shows the same.
  std::unique_ptr<uint8_t[]> blend(new (std::nothrow) uint8_t[imageSize]);
  if (!blend) {
    source_->ReportError(com::E_OUTOFMEMORY, "Cannot render the video: out of memory");
    return;
  }

  const int64_t frames = FrameCount(group_, plan.duration);
  for (int64_t n = 0; n < frames; ++n) {
    if (Stopping()) return;
    const REFERENCE_TIME t = FrameStart(group_, n);
    const REFERENCE_TIME tNext = FrameStart(group_, n + 1);

    // Photos gone for good, first: the one made ahead takes their place.
    for (auto it = onScreen.begin(); it != onScreen.end();) {
      if (group_.photos[it->first].stop <= t) {
        pipeline.Release(it->first);
        it = onScreen.erase(it);
      } else {
        ++it;
      }
    }

    // Photos coming on screen, in order of start: fitted once, held while shown.
    while (nextPhoto < photoCount && group_.photos[nextPhoto].start <= t) {
      const int index = nextPhoto++;
      if (group_.photos[index].stop <= t) {
        pipeline.Release(index);  // its whole span lies between two frames
        continue;
      }
      std::string error;
      std::shared_ptr<const Picture> picture = pipeline.Get(index, &error);
      if (!picture) {
        if (!error.empty()) source_->ReportError(VFW_E_INVALID_FILE_FORMAT, error);
        return;
      }
      onScreen.emplace_back(index, std::move(picture));
    }

    const Composition now = CompositionAt(group_, t, onScreen);
    const bool same = lastValid && now == last;
    // Whether the next frame will show the same: then a blend is kept for it.
    bool nextSame = false;
    if (!now.layers.empty() && !same) {
      bool steady = nextPhoto >= photoCount || group_.photos[nextPhoto].start > tNext;
      for (const auto& entry : onScreen) steady = steady && group_.photos[entry.first].stop > tNext;
      nextSame = steady && CompositionAt(group_, tNext, onScreen) == now;
    }
    const bool ok = Send(t, tNext, n == 0, static_cast<long>(imageSize), [&](BYTE* out) {
      platform::ScopedPhase phase(platform::Phase::kRendering);
      if (now.layers.empty()) {
        // One photo (or nothing) covers the frame: its fitted picture is the frame.
        const uint8_t* base = now.base >= 0 ? PictureOf(onScreen, now.base) : nullptr;
        if (base) std::memcpy(out, base, imageSize);
        else std::memset(out, 0, imageSize);
        counters.framesReused.fetch_add(1, std::memory_order_relaxed);
        return true;
      }
      if (same) {
        std::memcpy(out, blend.get(), imageSize);
        counters.framesReused.fetch_add(1, std::memory_order_relaxed);
        return true;
      }
      if (nextSame) {
        Compose(now, onScreen, width, height, stride, blend.get());
        std::memcpy(out, blend.get(), imageSize);
      } else {
        Compose(now, onScreen, width, height, stride, out);
      }
      counters.framesComposed.fetch_add(1, std::memory_order_relaxed);
      return true;
    });
    if (!ok) return;
    counters.framesDelivered.fetch_add(1, std::memory_order_relaxed);
    last = now;
    lastValid = same || nextSame || now.layers.empty();
  }
  End();
}

// Audio ----------------------------------------------------------------------

HRESULT AudioPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  const LONG size = kAudioFramesPerSample * kMusicChannels * 2;
  properties->cBuffers = std::max<LONG>(properties->cBuffers, 4);
  properties->cbBuffer = std::max<LONG>(properties->cbBuffer, size);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(properties, &actual);
  if (com::FAILED(hr)) return hr;
  return actual.cBuffers >= 1 && actual.cbBuffer >= size ? com::S_OK : com::E_FAIL;
}

void AudioPin::Stream() {
  const RenderPlan& plan = source_->Plan();
  MusicSource music(group_.clips, MusicFramesAt(plan.duration));
  bool first = true;
  while (music.Remaining() > 0) {
    if (Stopping()) return;
    const int64_t at = music.Position();
    const long count = static_cast<long>(std::min<int64_t>(kAudioFramesPerSample, music.Remaining()));
    std::string error;
    bool failed = false;
    const bool ok = Send(MusicTimeOf(at), MusicTimeOf(at + count), first, count * kMusicChannels * 2,
                         [&](BYTE* out) {
                           platform::ScopedPhase phase(platform::Phase::kMusicDecoding);
                           if (music.Read(reinterpret_cast<int16_t*>(out), count, &error) != count) {
                             failed = true;
                             return false;
                           }
                           return true;
                         });
    if (failed) {
      source_->ReportError(VFW_E_INVALID_FILE_FORMAT, error);
      return;
    }
    if (!ok) return;
    source_->Counters().audioFramesDelivered.fetch_add(count, std::memory_order_relaxed);
    first = false;
  }
  End();
}

}  // namespace

HRESULT CreateRenderSource(std::shared_ptr<const RenderPlan> plan, const GUID& resizerClass,
                           std::shared_ptr<RenderCounters> counters, IBaseFilter** filter) {
  if (!filter) return com::E_POINTER;
  *filter = nullptr;
  HRESULT hr = com::S_OK;
  auto* source = new (std::nothrow) RenderSourceFilter(std::move(plan), resizerClass, std::move(counters), &hr);
  if (!source) return com::E_OUTOFMEMORY;
  ComPtr<IBaseFilter> hold(static_cast<IBaseFilter*>(source));
  if (com::FAILED(hr)) return hr;
  *filter = hold.Detach();
  return com::S_OK;
}

}  // namespace dshow
