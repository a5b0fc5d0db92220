/*
 * Implements the render-test harness. EventGraph is a minimal filter graph: it keeps references to
 * the filters added to it, starts them in reverse order of addition and stops them in order, and
 * connects pins directly with nothing between them. It also records every event sent to its
 * IMediaEventSink so tests can wait on them. ProbeSink is a one-pin sink filter whose pin passes
 * each accepted sample and the end of stream to the filter, which stores them under a mutex and
 * wakes waiters through a condition variable. PixelAt reads a bottom-up RGB24 frame,
 * RegisterStavrel runs a library's self-registration, and BuildShow turns a PhotoShow description
 * into a timeline.
 */
#include "render_harness.h"

#include <algorithm>
#include <new>

#include "platform/com/com.h"
#include "platform/com/variant.h"
#include "platform/filters/guids.h"
#include "platform/filters/input_pin.h"
#include "platform/media/guids.h"
#include "platform/system/library.h"
#include "platform/system/text.h"

namespace media_test {

using namespace dshow;

// EventGraph -----------------------------------------------------------------

ComPtr<EventGraph> EventGraph::Create() { return ComPtr<EventGraph>(new EventGraph()); }

EventGraph::EventGraph() : CUnknown("EventGraph", nullptr) {}

// Detaches every filter so none keeps a pointer to this graph after it is destroyed; the ComPtrs
// in filters_ release the filters afterwards.
EventGraph::~EventGraph() {
  for (auto& filter : filters_) filter->JoinFilterGraph(nullptr, nullptr);
}

// Hands out the three interfaces that filters and tests ask for; any other id goes to CUnknown's
// own handling.
HRESULT EventGraph::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IGraphBuilder::kIid) return GetInterface(static_cast<IGraphBuilder*>(this), object);
  if (iid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), object);
  if (iid == IMediaEventSink::kIid) return GetInterface(static_cast<IMediaEventSink*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Takes a reference to the filter before it joins. Its position in filters_ sets the order that
// Run and Stop use.
HRESULT EventGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  filters_.emplace_back(filter);
  return filter->JoinFilterGraph(this, name);
}

// Detaches the filter before erasing it, since erasing may drop the last reference to it. A filter
// that was never added gives VFW_E_NOT_FOUND and is left untouched.
HRESULT EventGraph::RemoveFilter(IBaseFilter* filter) {
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (it->Get() == filter) {
      filter->JoinFilterGraph(nullptr, nullptr);
      filters_.erase(it);
      return com::S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Lookup by name is not supported; the out pointer is still cleared so a caller never reads a
// stale value.
HRESULT EventGraph::FindFilterByName(LPCWSTR, IBaseFilter** filter) {
  if (filter) *filter = nullptr;
  return com::E_NOTIMPL;
}

// Connects the two pins as given, with no filters inserted between them; a null `type` leaves the
// choice of media type to the pins.
HRESULT EventGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  return output->Connect(input, type);
}

HRESULT EventGraph::Reconnect(IPin*) { return com::E_NOTIMPL; }

HRESULT EventGraph::Disconnect(IPin* pin) { return pin->Disconnect(); }

// Same as ConnectDirect with no media type.
HRESULT EventGraph::Connect(IPin* output, IPin* input) { return output->Connect(input, nullptr); }

// Records the event under the mutex and wakes every waiter. param1 is kept as the HRESULT. For
// EC_ERRORABORTEX, a non-null param2 is a BSTR: its text is converted to UTF-8 and the string is
// freed here, so the sender must not free it again.
HRESULT EventGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  RecordedEvent event;
  event.code = code;
  event.result = static_cast<HRESULT>(param1);
  if (code == EC_ERRORABORTEX && param2) {
    auto text = reinterpret_cast<BSTR>(param2);
    event.text = platform::Utf16ToUtf8(std::u16string_view(text, com::SysStringLen(text)));
    com::SysFreeString(text);
  }
  // The text conversion and the free happen before the lock is taken, so the critical section
  // covers only the push.
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  changed_.notify_all();
  return com::S_OK;
}

HRESULT EventGraph::Run() {
  // Downstream first, so that nothing is delivered to a stopped filter.
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
    // Stops at the first failure and returns it; filters already started by then are left running.
    HRESULT hr = (*it)->Run(0);
    if (com::FAILED(hr)) return hr;
  }
  return com::S_OK;
}

// Goes through the filters in the order they were added. Unlike Run, it carries on after a failure
// so every filter gets a Stop call, and it returns the last failure seen, or S_OK if there was
// none.
HRESULT EventGraph::Stop() {
  HRESULT result = com::S_OK;
  for (auto& filter : filters_) {
    HRESULT hr = filter->Stop();
    if (com::FAILED(hr)) result = hr;
  }
  return result;
}

// Returns a copy taken under the lock, so callers can read it while Notify keeps appending.
std::vector<RecordedEvent> EventGraph::Events() {
  std::lock_guard lock(mutex_);
  return events_;
}

// Returns true at once if an event with this code was already recorded, since events are never
// removed. Otherwise it waits for Notify's wake-ups until one arrives, and returns false once
// `limit` runs out.
bool EventGraph::WaitForEvent(long code, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(events_.begin(), events_.end(), [&](const RecordedEvent& e) { return e.code == code; });
  });
}

size_t EventGraph::FilterCount() { return filters_.size(); }

// ProbeSink ------------------------------------------------------------------

class ProbeSink::Pin final : public CBaseInputPin {
 public:
  // The pin keeps only a plain pointer back to the sink, which owns the pin through pin_.
  Pin(ProbeSink* sink, HRESULT* hr, const GUID& majorType)
      : CBaseInputPin("ProbePin", sink, hr, u"In"), sink_(sink), majorType_(majorType) {}

  // Lets the base class check the sample first. Any result other than S_OK, S_FALSE included, is
  // returned without recording the sample.
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != com::S_OK) return hr;
    sink_->Received(sample);
    return com::S_OK;
  }
  // Reports the end to the sink without calling the base class.
  HRESULT EndOfStream() override {
    sink_->EndReached();
    return com::S_OK;
  }
  // Returns the base pin's mt_; ProbeSink::ConnectedType reads it under the filter's state lock.
  const CMediaType& Type() const { return mt_; }

 protected:
  // Accepts any subtype and format as long as the major type matches the one given at
  // construction.
  HRESULT CheckMediaType(const CMediaType& type) override {
    return type.majortype == majorType_ ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

 private:
  ProbeSink* sink_;
  GUID majorType_;
};

ComPtr<ProbeSink> ProbeSink::Create(const GUID& majorType, bool keepBytes) {
  return ComPtr<ProbeSink>(new ProbeSink(majorType, keepBytes));
}

// The pin is created in the body, once the base filter is built, because it is handed `this`.
ProbeSink::ProbeSink(const GUID& majorType, bool keepBytes)
    : CBaseFilter("ProbeSink", nullptr, GUID_NULL), keepBytes_(keepBytes) {
  HRESULT hr = com::S_OK;
  pin_ = std::make_unique<Pin>(this, &hr, majorType);
}

ProbeSink::~ProbeSink() = default;

// Index 0 is the only pin, matching GetPinCount's 1; any other index gives null.
CBasePin* ProbeSink::GetPin(int index) { return index == 0 ? pin_.get() : nullptr; }

IPin* ProbeSink::Input() { return pin_.get(); }

// Reads the times, sync flag and length, and copies the bytes, before taking the lock. When
// keepBytes_ is set, an entry is pushed to bytes_ for every sample (empty if GetPointer fails), so
// Bytes(i) always belongs to samples_[i].
void ProbeSink::Received(IMediaSample* sample) {
  ReceivedSample r;
  sample->GetTime(&r.start, &r.stop);
  r.syncPoint = sample->IsSyncPoint() == com::S_OK;
  r.length = sample->GetActualDataLength();
  std::vector<uint8_t> bytes;
  if (keepBytes_) {
    BYTE* p = nullptr;
    if (com::SUCCEEDED(sample->GetPointer(&p))) bytes.assign(p, p + r.length);
  }
  std::lock_guard lock(mutex_);
  samples_.push_back(r);
  if (keepBytes_) bytes_.push_back(std::move(bytes));
  changed_.notify_all();
}

void ProbeSink::EndReached() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// Returns true at once if EndOfStream already came; the flag is never reset.
bool ProbeSink::WaitForEnd(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return ended_; });
}

// Counts every sample received since creation, not just new ones, and is true as soon as at least
// `count` have arrived.
bool ProbeSink::WaitForSamples(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return samples_.size() >= count; });
}

bool ProbeSink::Ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::vector<ReceivedSample> ProbeSink::Samples() {
  std::lock_guard lock(mutex_);
  return samples_;
}

// Gives an empty vector for an index past the stored ones, which means every index when bytes were
// not kept.
std::vector<uint8_t> ProbeSink::Bytes(size_t i) {
  std::lock_guard lock(mutex_);
  return i < bytes_.size() ? bytes_[i] : std::vector<uint8_t>{};
}

// Concatenates the kept samples in arrival order.
std::vector<uint8_t> ProbeSink::AllBytes() {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> all;
  for (const auto& b : bytes_) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Takes the filter's state lock rather than mutex_ while copying the pin's type.
CMediaType ProbeSink::ConnectedType() {
  std::lock_guard lock(StateLock());
  return pin_->Type();
}

// Rows are padded to a multiple of 4 bytes and stored bottom row first, each pixel as blue, green,
// red. For width 5 the stride is (15 + 3) & ~3 = 16, so pixel (2, 0) in a 60-row frame starts at
// 59 * 16 + 6 = 950. An offset past the end of the frame returns the fixed colour {1, 2, 3}
// instead of reading.
Rgb PixelAt(const std::vector<uint8_t>& frame, int width, int height, int x, int y) {
  const size_t stride = static_cast<size_t>((width * 3 + 3) & ~3);
  const size_t at = static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
  if (at + 2 >= frame.size()) return Rgb{1, 2, 3};
  return Rgb{frame[at + 2], frame[at + 1], frame[at]};
}

// Loads the library named by STAVREL_LIBRARY and calls its DllRegisterServer. Returns true only
// when that export exists and returns exactly S_OK; the library is unloaded again either way once
// the call is done.
bool RegisterStavrel() {
  platform::HMODULE module = platform::LoadLibrary(STAVREL_LIBRARY);
  if (!module) return false;
  auto reg = reinterpret_cast<com::DllRegisterServerFn>(platform::GetProcAddress(module, "DllRegisterServer"));
  const bool ok = reg && reg() == com::S_OK;
  platform::FreeLibrary(module);
  return ok;
}

// Timelines ------------------------------------------------------------------

namespace {

// Queries `object` for T; on failure the result is an empty pointer.
template <class T>
ComPtr<T> As(IUnknown* object) {
  ComPtr<T> out;
  object->QueryInterface(T::kIid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// Builds an RGB24 VideoInfo type with fixed-size samples. 40 is the size of a bitmap info header.
// The image size uses rows padded to 4 bytes, so 80x60 gives 240 * 60 = 14400 bytes, and
// lSampleSize repeats that value.
CMediaType GroupVideoType(int width, int height) {
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.formattype = FORMAT_VideoInfo;
  type.bFixedSizeSamples = TRUE;
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  info->bmiHeader.biSize = 40;
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 24;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
  type.lSampleSize = info->bmiHeader.biSizeImage;
  return type;
}

}  // namespace

// Returns null if the timeline cannot be created. The video group is added before the audio group.
ComPtr<IAMTimeline> BuildShow(const PhotoShow& show) {
  ComPtr<IAMTimeline> timeline;
  if (com::FAILED(com::CoCreateInstance(CLSID_AMTimeline, nullptr, com::CLSCTX_INPROC_SERVER, IAMTimeline::kIid,
                                        reinterpret_cast<void**>(timeline.GetAddressOf())))) {
    return nullptr;
  }
  timeline->SetDefaultFPS(show.fps);
  ComPtr<IAMTimelineObj> videoNode;
  timeline->CreateEmptyNode(videoNode.GetAddressOf(), TIMELINE_MAJOR_TYPE_GROUP);
  auto videoGroup = As<IAMTimelineGroup>(videoNode.Get());
  const CMediaType videoType = GroupVideoType(show.width, show.height);
  videoGroup->SetMediaType(&videoType);
  videoGroup->SetOutputFPS(show.fps);
  videoGroup->SetPreviewMode(TRUE);
  timeline->AddGroup(videoNode.Get());
  auto videoComp = As<IAMTimelineComp>(videoNode.Get());

  const REFERENCE_TIME d = show.photoTime;
  const int n = static_cast<int>(show.photos.size());
  // Each photo gets its own track, appended with -1, so track i holds photo i. Photo i runs from
  // i*D to (i+2)*D, overlapping the next photo by D; the last one ends at lastStop, or at (n+1)*D
  // when lastStop is 0. With three photos and D = 4 s, that gives 0–8 s, 4–12 s and 8–16 s.
  for (int i = 0; i < n; ++i) {
    ComPtr<IAMTimelineObj> trackNode, sourceNode;
    timeline->CreateEmptyNode(trackNode.GetAddressOf(), TIMELINE_MAJOR_TYPE_TRACK);
    videoComp->VTrackInsBefore(trackNode.Get(), -1);
    timeline->CreateEmptyNode(sourceNode.GetAddressOf(), TIMELINE_MAJOR_TYPE_SOURCE);
    const REFERENCE_TIME start = i * d;
    const REFERENCE_TIME stop = i == n - 1 ? (show.lastStop ? show.lastStop : (n + 1) * d) : (i + 2) * d;
    sourceNode->SetStartStop(start, stop);
    auto source = As<IAMTimelineSrc>(sourceNode.Get());
    // The media span is as long as the photo's time on the timeline.
    source->SetMediaTimes(0, stop - start);
    const std::u16string name = platform::Utf8ToUtf16(show.photos[i]);
    source->SetMediaName(name.c_str());
    // Photos with no entry in stretchModes get mode 3.
    source->SetStretchMode(i < static_cast<int>(show.stretchModes.size()) ? show.stretchModes[i] : 3);
    As<IAMTimelineTrack>(trackNode.Get())->SrcAdd(sourceNode.Get());
    // Each transition covers the first D of its photo's span, which is the part that overlaps the
    // previous photo. The sub-object GUID marks the direction: ColorSource for moving left (effect
    // 1, or effect 2 on odd photos) and DxtJpeg otherwise. Effect 2 therefore alternates, starting
    // with photo 0 not moving left.
    if (show.effect != 0) {
      ComPtr<IAMTimelineObj> transition;
      timeline->CreateEmptyNode(transition.GetAddressOf(), TIMELINE_MAJOR_TYPE_TRANSITION);
      const bool moveLeft = show.effect == 1 || (show.effect == 2 && i % 2 == 1);
      transition->SetSubObjectGUID(moveLeft ? CLSID_ColorSource : CLSID_DxtJpeg);
      transition->SetStartStop(start, start + d);
      As<IAMTimelineTransable>(trackNode.Get())->TransAdd(transition.Get());
    }
  }

  // The audio group sets only the major type. Each music copy goes on its own track, with the
  // timeline and media spans given in `copies`, and every copy names the same file.
  if (show.audio) {
    ComPtr<IAMTimelineObj> audioNode;
    timeline->CreateEmptyNode(audioNode.GetAddressOf(), TIMELINE_MAJOR_TYPE_GROUP);
    CMediaType audioType;
    audioType.majortype = MEDIATYPE_Audio;
    As<IAMTimelineGroup>(audioNode.Get())->SetMediaType(&audioType);
    As<IAMTimelineGroup>(audioNode.Get())->SetOutputFPS(show.fps);
    timeline->AddGroup(audioNode.Get());
    auto audioComp = As<IAMTimelineComp>(audioNode.Get());
    const std::u16string music = platform::Utf8ToUtf16(show.music);
    for (const PhotoShow::Copy& copy : show.copies) {
      ComPtr<IAMTimelineObj> trackNode, sourceNode;
      timeline->CreateEmptyNode(trackNode.GetAddressOf(), TIMELINE_MAJOR_TYPE_TRACK);
      audioComp->VTrackInsBefore(trackNode.Get(), -1);
      timeline->CreateEmptyNode(sourceNode.GetAddressOf(), TIMELINE_MAJOR_TYPE_SOURCE);
      sourceNode->SetStartStop(copy.start, copy.stop);
      auto source = As<IAMTimelineSrc>(sourceNode.Get());
      source->SetMediaName(music.c_str());
      source->SetMediaTimes(copy.mediaStart, copy.mediaStop);
      As<IAMTimelineTrack>(trackNode.Get())->SrcAdd(sourceNode.Get());
    }
  }
  return timeline;
}

}  // namespace media_test
