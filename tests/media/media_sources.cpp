/*
 * Implements the test push source and renderer declared in media_sources.h, plus the RGB24 and PCM
 * types they use. A PushSource owns one PushPin that offers a single type. Pause from Stopped on a
 * connected pin resets the run state and starts a thread in Stream. For each index, that thread
 * asks Timing for the sample's times and Fill for its bytes, delivers the sample, then sends end
 * of stream. Stop sets stopping_, wakes any hold, decommits through the base class and joins the
 * thread. The renderer's RenderPin passes accepted samples to TestRenderer::Render and end of
 * stream to End.
 */
#include "media_sources.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/filters/input_pin.h"
#include "platform/filters/output_pin.h"
#include "platform/media/graph_events.h"
#include "platform/media/guids.h"

namespace media_test {

using namespace dshow;

namespace {
// Class ids handed to the CBaseFilter constructors of the source and the renderer.
const GUID kPushSourceClsid{0x7E57C0DE, 0x0010, 0x0010, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kRendererClsid{0x7E57C0DE, 0x0011, 0x0011, {1, 2, 3, 4, 5, 6, 7, 8}};
}  // namespace

CMediaType Rgb24Type(int width, int height) {
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.formattype = FORMAT_VideoInfo;
  type.bFixedSizeSamples = TRUE;
  auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  video->AvgTimePerFrame = kNtscFrame;
  BITMAPINFOHEADER& h = video->bmiHeader;
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  // Each row is padded to a multiple of 4 bytes: a width of 10 gives 30 bytes, rounded up to 32,
  // so a 10x4 frame takes 128 bytes.
  h.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
  type.lSampleSize = h.biSizeImage;
  return type;
}

CMediaType PcmType(int rate, int channels) {
  CMediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  // One sample is one 16-bit frame across all channels, the same as nBlockAlign: stereo gives 4
  // bytes.
  type.lSampleSize = static_cast<ULONG>(2 * channels);
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = static_cast<WORD>(channels);
  wave->nSamplesPerSec = static_cast<DWORD>(rate);
  wave->wBitsPerSample = 16;
  wave->nBlockAlign = static_cast<WORD>(2 * channels);
  // At 48000 Hz stereo this is 192000 bytes per second.
  wave->nAvgBytesPerSec = static_cast<DWORD>(rate * 2 * channels);
  return type;
}

class PushPin final : public CBaseOutputPin {
 public:
  PushPin(CBaseFilter* filter, HRESULT* hr, const CMediaType& type, long sampleBytes)
      : CBaseOutputPin("PushPin", filter, hr, u"Output"), offered_(type), sampleBytes_(sampleBytes) {}

 protected:
  // Only a type equal to the offered one is accepted, so a connection can never settle on another
  // format.
  HRESULT CheckMediaType(const CMediaType& type) override {
    return IsEqualMediaType(type, offered_) ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(offered_);
  }
  // Asks for at least two buffers, each big enough for one sample, and fails the connection if the
  // allocator grants less room than sampleBytes_.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
    properties->cBuffers = std::max<LONG>(properties->cBuffers, 2);
    properties->cbBuffer = std::max<LONG>(properties->cbBuffer, sampleBytes_);
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = allocator->SetProperties(properties, &granted);
    if (com::FAILED(hr)) return hr;
    return granted.cbBuffer >= sampleBytes_ ? com::S_OK : com::E_FAIL;
  }

 private:
  const CMediaType offered_;
  const long sampleBytes_;
};

PushSource::PushSource(int64_t count, long sampleBytes, Timing timing, Fill fill)
    : CBaseFilter("PushSource", nullptr, kPushSourceClsid),
      count_(count),
      sampleBytes_(sampleBytes),
      timing_(std::move(timing)),
      fill_(std::move(fill)) {}

// Stop joins the streaming thread before the pin is destroyed, because Stream uses pin_.
PushSource::~PushSource() {
  Stop();
  pin_.reset();
}

ComPtr<PushSource> PushSource::Create(const CMediaType& type, int64_t count, long sampleBytes, Timing timing,
                                      Fill fill) {
  ComPtr<PushSource> source(new PushSource(count, sampleBytes, std::move(timing), std::move(fill)));
  HRESULT hr = com::S_OK;
  // The pin is made after the filter so it can point back to it; the filter owns it through pin_.
  source->pin_ = std::make_unique<PushPin>(source.Get(), &hr, type, sampleBytes);
  return source;
}

ComPtr<PushSource> PushSource::MovingStrip(int width, int height, int64_t frames) {
  const long stride = (width * 3 + 3) & ~3;
  auto picture = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture->data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // Blue grows across the row and green down the picture; red forms a checkerboard of 16-pixel
      // squares alternating 200 and 60.
      row[3 * x + 0] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));   // blue
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / std::max(height - 1, 1));  // green
      row[3 * x + 2] = static_cast<uint8_t>(((x / 16) + (y / 16)) % 2 ? 200 : 60);
    }
  }
  // The strip is a twentieth of the width, and at least 2 pixels: a width of 320 gives 16.
  const int strip = std::max(width / 20, 2);
  // Each frame copies the precomputed picture and paints the strip white. The size argument is
  // ignored, because DecideBufferSize guarantees room for the whole picture.
  Fill fill = [picture, width, height, stride, strip](int64_t index, uint8_t* bytes, long) {
    std::memcpy(bytes, picture->data(), picture->size());
    // The strip moves 8 pixels a frame and wraps modulo width - strip, so it stays inside the row:
    // with width 320 and strip 16, frame 40 gives 320 % 304 = 16.
    const int left = static_cast<int>((index * 8) % std::max(width - strip, 1));
    for (int y = 0; y < height; ++y) {
      std::memset(bytes + static_cast<size_t>(y) * stride + 3 * left, 255, static_cast<size_t>(3 * strip));
    }
    return static_cast<long>(picture->size());
  };
  // Start times are computed from the index, so rounding does not pile up: frame 3 starts at 3 *
  // 10000000 * 1001 / 30000 = 1001000.
  Timing timing = [](int64_t index) { return index * 10000000 * 1001 / 30000; };
  return Create(Rgb24Type(width, height), frames, static_cast<long>(picture->size()), timing, fill);
}

ComPtr<PushSource> PushSource::Tone(int rate, int channels, double seconds) {
  // Example: 1.05 s at 44100 Hz gives total 46305, perBuffer 4410 and buffers (46305 + 4409) /
  // 4410 = 11, the last holding 2205 frames.
  const int64_t total = static_cast<int64_t>(seconds * rate);
  const int64_t perBuffer = rate / 10;
  const int64_t buffers = (total + perBuffer - 1) / perBuffer;
  const int blockAlign = 2 * channels;
  // Clamping to total makes the end of the short last buffer, and so the duration, the true
  // length: index 11 gives 46305 * 10000000 / 44100 = 10500000.
  Timing timing = [rate, perBuffer, total](int64_t index) {
    return std::min(index * perBuffer, total) * 10000000 / rate;
  };
  // One second holds a whole number of periods: the tone repeats it.
  auto second = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(rate));
  // The table holds exactly 440 periods, so replaying it from its start joins without a jump;
  // amplitude is 8000.
  for (int i = 0; i < rate; ++i) {
    (*second)[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
  }
  Fill fill = [second, rate, channels, perBuffer, total](int64_t index, uint8_t* bytes, long) {
    auto* samples = reinterpret_cast<int16_t*>(bytes);
    // Every buffer is full except possibly the last, which gets what remains of total.
    const int64_t frames = std::min(perBuffer, total - index * perBuffer);
    // The read position in the one-second table carries on across buffers.
    int64_t at = (index * perBuffer) % rate;
    for (int64_t i = 0; i < frames; ++i) {
      const int16_t value = (*second)[static_cast<size_t>(at)];
      if (++at == rate) at = 0;
      // Channels are interleaved, and every channel gets the same value.
      for (int c = 0; c < channels; ++c) samples[i * channels + c] = value;
    }
    // Returns the bytes written, which are fewer in a short last buffer.
    return static_cast<long>(frames * 2 * channels);
  };
  auto source = Create(PcmType(rate, channels), buffers, static_cast<long>(perBuffer * blockAlign), timing, fill);
  return source;
}

HRESULT PushSource::NonDelegatingQueryInterface(com::REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* PushSource::GetPin(int index) { return index == 0 ? pin_.get() : nullptr; }

IPin* PushSource::Output() { return pin_.get(); }

// Only the move out of Stopped starts a thread. Pausing while running, or with an unconnected pin,
// returns the base result and starts none.
HRESULT PushSource::Pause() {
  std::lock_guard lock(StateLock());
  const bool starting = IsStopped();
  HRESULT hr = CBaseFilter::Pause();
  if (com::FAILED(hr) || !starting || !pin_->IsConnected()) return hr;
  // Per-run state is reset before the thread starts, so Delivered, Failure and DeliveredSamples
  // describe only this run.
  stopping_ = false;
  {
    std::lock_guard samples(samplesLock_);
    samples_.clear();
  }
  delivered_ = 0;
  position_ = 0;
  failure_ = com::S_OK;
  running_ = true;
  thread_ = std::thread([this] { Stream(); });
  return hr;
}

HRESULT PushSource::Stop() {
  std::lock_guard lock(StateLock());
  // Set first, so the loop and the hold wait both see it.
  stopping_ = true;
  {
    // Notifying under holdLock_ keeps the wake from slipping between the waiter's predicate check
    // and its wait.
    std::lock_guard hold(holdLock_);
    holdChanged_.notify_all();
  }
  HRESULT hr = CBaseFilter::Stop();  // decommits: a thread waiting for a buffer wakes
  // The join comes after the decommit; before it, a thread blocked in GetDeliveryBuffer could keep
  // the join waiting.
  if (thread_.joinable()) thread_.join();
  return hr;
}

void PushSource::Stream() {
  for (int64_t i = 0; i < count_ && !stopping_; ++i) {
    {
      std::unique_lock hold(holdLock_);
      // At the hold index the thread sets holding_ and notifies, so WaitUntilHeld returns true. It
      // then waits until Stop or until HoldBefore moves the index; Unhold sets it to -1.
      if (i == holdBefore_) {
        holding_ = true;
        holdChanged_.notify_all();
        holdChanged_.wait(hold, [this, i] { return stopping_ || holdBefore_ != i; });
        holding_ = false;
      }
    }
    // A Stop during the hold ends the run without taking a buffer.
    if (stopping_) break;
    ComPtr<IMediaSample> sample;
    // Blocks until a buffer is free and fails once Stop has decommitted the allocator.
    HRESULT hr = pin_->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    if (com::SUCCEEDED(hr)) {
      BYTE* bytes = nullptr;
      sample->GetPointer(&bytes);
      const REFERENCE_TIME start = timing_(i), end = timing_(i + 1);
      // Fill gets the smaller of the expected sample size and the buffer's real size.
      const long length = fill_(i, bytes, std::min<long>(sampleBytes_, sample->GetSize()));
      sample->SetActualDataLength(length);
      REFERENCE_TIME s = start, e = end;
      sample->SetTime(&s, &e);
      // Every sample is marked a sync point, so every frame is a key frame.
      sample->SetSyncPoint(TRUE);
      {
        std::lock_guard samples(samplesLock_);
        // Recorded before Deliver, so a refused sample is still in the set.
        samples_.insert(sample.Get());
      }
      hr = pin_->Deliver(sample.Get());
      if (hr == com::S_OK) {
        delivered_ = i + 1;
        position_ = end;
      }
    }
    // Any result other than S_OK, including S_FALSE, ends the run without end of stream.
    if (hr != com::S_OK) {
      HRESULT none = com::S_OK;
      // The compare-exchange keeps only the first failure of the run.
      failure_.compare_exchange_strong(none, hr);
      Ended();
      return;
    }
  }
  // After a Stop no end of stream is sent.
  if (!stopping_) pin_->DeliverEndOfStream();
  Ended();
}

// Clearing running_ under holdLock_ and notifying lets WaitUntilHeld return false once the thread
// is done.
void PushSource::Ended() {
  std::lock_guard hold(holdLock_);
  running_ = false;
  holdChanged_.notify_all();
}

HRESULT PushSource::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return com::E_POINTER;
  *capabilities = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
  return com::S_OK;
}

HRESULT PushSource::GetDuration(LONGLONG* duration) {
  if (!duration) return com::E_POINTER;
  *duration = timing_(count_);
  return com::S_OK;
}

HRESULT PushSource::GetCurrentPosition(LONGLONG* position) {
  if (!position) return com::E_POINTER;
  *position = position_.load();
  return com::S_OK;
}

std::set<IMediaSample*> PushSource::DeliveredSamples() {
  std::lock_guard samples(samplesLock_);
  return samples_;
}

// The notify lets a thread already waiting at the old index re-check and go on.
void PushSource::HoldBefore(int64_t index) {
  std::lock_guard hold(holdLock_);
  holdBefore_ = index;
  holdChanged_.notify_all();
}

void PushSource::Unhold() { HoldBefore(-1); }

// After 60 s with neither held nor ended, this also returns false.
bool PushSource::WaitUntilHeld() {
  std::unique_lock hold(holdLock_);
  holdChanged_.wait_for(hold, std::chrono::seconds(60), [this] { return holding_ || !running_; });
  return holding_;
}

// Renderer -------------------------------------------------------------------

class RenderPin final : public CBaseInputPin {
 public:
  RenderPin(TestRenderer* renderer, HRESULT* hr, const GUID& major, const GUID& subtype)
      : CBaseInputPin("RenderPin", renderer, hr, u"In"), renderer_(renderer), major_(major), subtype_(subtype) {}

  // The base Receive checks the pin's state first; Render runs only if it returns S_OK.
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != com::S_OK) return hr;
    return renderer_->Render(sample);
  }
  // CheckStreaming refuses an end of stream when the pin is not streaming.
  HRESULT EndOfStream() override {
    HRESULT hr = CheckStreaming();
    if (hr != com::S_OK) return hr;
    return renderer_->End();
  }

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    if (type.majortype != major_) return VFW_E_TYPE_NOT_ACCEPTED;
    // A subtype of GUID_NULL accepts any subtype of the major type.
    if (subtype_ != GUID_NULL && type.subtype != subtype_) return VFW_E_TYPE_NOT_ACCEPTED;
    return com::S_OK;
  }

 private:
  TestRenderer* const renderer_;
  const GUID major_;
  const GUID subtype_;
};

TestRenderer::TestRenderer() : CBaseFilter("TestRenderer", nullptr, kRendererClsid) {}

TestRenderer::~TestRenderer() { pin_.reset(); }

ComPtr<TestRenderer> TestRenderer::Create(const GUID& majorType, const GUID& subtype) {
  ComPtr<TestRenderer> renderer(new TestRenderer());
  HRESULT hr = com::S_OK;
  renderer->pin_ = std::make_unique<RenderPin>(renderer.Get(), &hr, majorType, subtype);
  return renderer;
}

CBasePin* TestRenderer::GetPin(int index) { return index == 0 ? pin_.get() : nullptr; }

IPin* TestRenderer::Input() { return pin_.get(); }

HRESULT TestRenderer::Render(IMediaSample* sample) {
  const int64_t index = received_.load();
  // received_ does not move past a refused sample, so it stays equal to failAt_ and every later
  // sample is refused too.
  if (index == failAt_.load()) {
    NotifyError(EventSinkOf(Graph()), com::E_FAIL, "The test renderer refused a sample");
    return com::E_FAIL;
  }
  {
    std::lock_guard lock(lock_);
    seen_.insert(sample);
    // Only the first accepted sample's bytes are copied.
    if (first_.empty()) {
      BYTE* bytes = nullptr;
      sample->GetPointer(&bytes);
      first_.assign(bytes, bytes + sample->GetActualDataLength());
    }
  }
  received_ = index + 1;
  return com::S_OK;
}

HRESULT TestRenderer::End() {
  // Each end of stream is counted and reports completion again, even a repeated one.
  ++endOfStreams_;
  NotifyComplete(EventSinkOf(Graph()), this);
  return com::S_OK;
}

std::vector<uint8_t> TestRenderer::FirstBytes() {
  std::lock_guard lock(lock_);
  return first_;
}

std::set<IMediaSample*> TestRenderer::SeenSamples() {
  std::lock_guard lock(lock_);
  return seen_;
}

CMediaType TestRenderer::Connection() {
  CMediaType type;
  AM_MEDIA_TYPE raw{};
  // When the pin is not connected, an empty type is returned. The raw type's format block is freed
  // after it is copied.
  if (pin_->ConnectionMediaType(&raw) == com::S_OK) {
    type.Set(raw);
    FreeMediaType(raw);
  }
  return type;
}

}  // namespace media_test
