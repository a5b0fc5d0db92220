/*
 * Builds media types and three small graph objects for filter tests. VideoType and AudioType fill
 * a CMediaType's own format block. TestSource's one output pin offers a single type, sizes its
 * allocator and pushes samples from the caller's thread. TestSink's input pin queues each sample
 * the base Receive accepts under a mutex that Take waits on with a condition variable. TestGraph
 * keeps its added filters in order, pauses then runs them, stops them in reverse, and only records
 * Reconnect calls; each filter's pin exists only once Create has built it.
 */
#include "test_filters.h"

#include <cstring>

#include "platform/filters/input_pin.h"
#include "platform/filters/output_pin.h"

namespace filters_test {

using namespace dshow;

namespace {
// Three distinct class ids, one for each test object passed to the base constructors.
const GUID kTestSourceClsid{0x7E57C0DE, 0x0001, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kTestSinkClsid{0x7E57C0DE, 0x0002, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kTestGraphClsid{0x7E57C0DE, 0x0003, 0x0003, {1, 2, 3, 4, 5, 6, 7, 8}};
}  // namespace

CMediaType VideoType(const GUID& subtype, int width, int height, int bits) {
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype;
  type.formattype = FORMAT_VideoInfo;
  type.bFixedSizeSamples = TRUE;
  // AllocFormatBuffer gives the type its own block of header size, which sets cbFormat so that
  // Video() and VideoInfo accept the type.
  auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  BITMAPINFOHEADER& h = video->bmiHeader;
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bits);
  h.biCompression = BI_RGB;
  // Rows are padded to whole 32-bit words: 320 pixels at 24 bits is 7680 bits, (7680 + 31) / 32 =
  // 240 words, times 4 = 960 bytes; 3 pixels would be 72 bits, which rounds to 3 words, or 12
  // bytes rather than 9.
  const long stride = ((static_cast<long>(width) * bits + 31) / 32) * 4;
  // A negative height marks a top-down bitmap, so only its magnitude counts toward the size;
  // Rgb24(320, 240) gives 960 * 240 = 230400 bytes, which also becomes lSampleSize, one frame per
  // sample.
  h.biSizeImage = static_cast<DWORD>(stride * (height < 0 ? -height : height));
  type.lSampleSize = h.biSizeImage;
  return type;
}

CMediaType Rgb24(int width, int height) { return VideoType(MEDIASUBTYPE_RGB24, width, height, 24); }

CMediaType AudioType() {
  CMediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  // 4 bytes is one frame of 2 channels of 16-bit samples, matching nBlockAlign; the byte rate is
  // 44100 * 4 = 176400.
  type.lSampleSize = 4;
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = 2;
  wave->nSamplesPerSec = 44100;
  wave->wBitsPerSample = 16;
  wave->nBlockAlign = 4;
  wave->nAvgBytesPerSec = 44100 * 4;
  return type;
}

// Source ---------------------------------------------------------------------

class SourcePin final : public CBaseOutputPin {
 public:
  SourcePin(TestSource* filter, HRESULT* hr) : CBaseOutputPin("SourcePin", filter, hr, u"Out") {}

  // The single type offered at position 0 and the only one accepted; CheckMediaType needs an exact
  // IsEqualMediaType match, format block included.
  CMediaType offered;
  int buffers = 1;
  int bufferSize = 0;

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    return IsEqualMediaType(type, offered) ? com::S_OK : com::S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(offered);
  }
  // Asks for `buffers` buffers of bufferSize bytes, or of one offered sample when bufferSize is 0.
  // The allocator may grant other values, so the grant is checked: asking for 2 x 230400 and
  // getting 1 buffer gives E_FAIL, while larger grants pass.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
    properties->cBuffers = buffers;
    properties->cbBuffer = bufferSize ? bufferSize : static_cast<LONG>(offered.lSampleSize);
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = allocator->SetProperties(properties, &granted);
    if (com::FAILED(hr)) return hr;
    return granted.cBuffers >= buffers && granted.cbBuffer >= properties->cbBuffer ? com::S_OK
                                                                                  : com::E_FAIL;
  }
};

TestSource::TestSource() : CBaseFilter("TestSource", nullptr, kTestSourceClsid) {}

TestSource::~TestSource() = default;

ComPtr<TestSource> TestSource::Create(const CMediaType& type, int buffers, int bufferSize) {
  ComPtr<TestSource> source(new TestSource());
  HRESULT hr = com::S_OK;
  // The pin is built after the filter because it needs the filter pointer; the hr it reports is
  // not examined here.
  source->pin_ = std::make_unique<SourcePin>(source.Get(), &hr);
  source->pin_->offered = type;
  source->pin_->buffers = buffers;
  source->pin_->bufferSize = bufferSize;
  return source;
}

CBasePin* TestSource::GetPin(int index) { return index == 0 ? pin_.get() : nullptr; }

IPin* TestSource::Output() { return pin_.get(); }

HRESULT TestSource::Deliver(const std::function<void(uint8_t*, long)>& fill, const Frame& frame) {
  ComPtr<IMediaSample> sample;
  // GetDeliveryBuffer may wait until the allocator has a free sample; the ComPtr drops this
  // function's reference to the sample when Deliver returns.
  HRESULT hr = pin_->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
  if (com::FAILED(hr)) return hr;
  BYTE* bytes = nullptr;
  sample->GetPointer(&bytes);
  fill(bytes, sample->GetSize());
  sample->SetActualDataLength(sample->GetSize());
  if (frame.timed) {
    // The frame is const, so its times are copied into locals whose addresses SetTime can take;
    // the times are only set when frame.timed is true.
    REFERENCE_TIME start = frame.start, end = frame.end;
    sample->SetTime(&start, &end);
  }
  sample->SetPreroll(frame.preroll);
  sample->SetSyncPoint(frame.syncPoint);
  sample->SetDiscontinuity(frame.discontinuity);
  return pin_->Deliver(sample.Get());
}

HRESULT TestSource::DeliverUniform(uint8_t value, const Frame& frame) {
  return Deliver([value](uint8_t* bytes, long size) { std::memset(bytes, value, size); }, frame);
}

HRESULT TestSource::DeliverEndOfStream() { return pin_->DeliverEndOfStream(); }

long TestSource::FreeBuffers() {
  ComPtr<IMemAllocatorCallbackTemp> callback;
  IMemAllocator* allocator = pin_->Allocator();
  // Gives -1 when no allocator is in use yet or the allocator has no IMemAllocatorCallbackTemp;
  // free also starts at -1.
  if (!allocator || com::FAILED(allocator->QueryInterface(IID_IMemAllocatorCallbackTemp,
                                                          reinterpret_cast<void**>(callback.GetAddressOf())))) {
    return -1;
  }
  LONG free = -1;
  callback->GetFreeCount(&free);
  return free;
}

// Sink -----------------------------------------------------------------------

class SinkPin final : public CBaseInputPin {
 public:
  // sink_ is the owning filter; as a friend, the pin reads its options and updates its queue and
  // end-of-stream count.
  SinkPin(TestSink* filter, HRESULT* hr) : CBaseInputPin("SinkPin", filter, hr, u"In"), sink_(filter) {}

  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override {
    // Without hasRequirements, E_NOTIMPL tells the upstream pin that this input states no
    // allocator needs.
    if (!sink_->options_.hasRequirements) return com::E_NOTIMPL;
    *properties = sink_->options_.requirements;
    return com::S_OK;
  }
  HRESULT GetAllocator(IMemAllocator** allocator) override {
    HRESULT hr = CBaseInputPin::GetAllocator(allocator);
    // Records the allocator this pin offers upstream, so a test can compare it with the one that
    // is later notified.
    if (com::SUCCEEDED(hr)) offered = *allocator;
    return hr;
  }
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Only a sample for which the base Receive returns S_OK is queued; S_FALSE and failures pass
    // back upstream without queueing.
    if (hr != com::S_OK) return hr;
    sink_->Push(sample);
    return com::S_OK;
  }
  HRESULT EndOfStream() override {
    // Counted under the same mutex as the queue, without calling the base EndOfStream.
    std::lock_guard lock(sink_->mutex_);
    ++sink_->endOfStream_;
    return com::S_OK;
  }

  IMemAllocator* Notified() const { return allocator_.Get(); }
  ComPtr<IMemAllocator> offered;

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    // Any subtype and format of options_.majorType is accepted; S_FALSE rejects every other major
    // type.
    return type.majortype == sink_->options_.majorType ? com::S_OK : com::S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    // Proposals are enumerated in list order; a negative or past-the-end position ends the
    // enumeration.
    if (position < 0 || static_cast<size_t>(position) >= sink_->options_.proposals.size()) {
      return VFW_S_NO_MORE_ITEMS;
    }
    return type->Set(sink_->options_.proposals[position]);
  }

 private:
  TestSink* sink_;
};

TestSink::TestSink(const Options& options)
    : CBaseFilter("TestSink", nullptr, kTestSinkClsid), options_(options) {}

TestSink::~TestSink() {
  // The queued samples are released first, then the pin.
  queue_.clear();
  pin_.reset();
}

ComPtr<TestSink> TestSink::Create() { return Create(Options{}); }

ComPtr<TestSink> TestSink::Create(const Options& options) {
  ComPtr<TestSink> sink(new TestSink(options));
  HRESULT hr = com::S_OK;
  sink->pin_ = std::make_unique<SinkPin>(sink.Get(), &hr);
  return sink;
}

CBasePin* TestSink::GetPin(int index) { return index == 0 ? pin_.get() : nullptr; }

IPin* TestSink::Input() { return pin_.get(); }

void TestSink::Push(IMediaSample* sample) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(sample);
  }
  // Notifies after the lock is released, so a woken Take does not block at once on the mutex.
  arrived_.notify_all();
}

ComPtr<IMediaSample> TestSink::Take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and a sample that arrived before the wait; false after
  // the timeout means the queue is still empty, so null is returned.
  if (!arrived_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return nullptr;
  ComPtr<IMediaSample> sample = std::move(queue_.front());
  queue_.pop_front();
  return sample;
}

size_t TestSink::Queued() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

int TestSink::EndOfStreamCount() {
  std::lock_guard lock(mutex_);
  return endOfStream_;
}

ComPtr<IMemAllocator> TestSink::NotifiedAllocator() {
  std::lock_guard lock(StateLock());
  return ComPtr<IMemAllocator>(pin_->Notified());
}

bool TestSink::NotifiedReadOnly() { return pin_->IsReadOnly(); }

ComPtr<IMemAllocator> TestSink::OfferedAllocator() { return pin_->offered; }

// Graph ----------------------------------------------------------------------

TestGraph::TestGraph() : CUnknown("TestGraph", nullptr) {}

TestGraph::~TestGraph() {
  // Each filter is told it has left the graph before the list drops it, so no filter is left
  // pointing at this graph.
  for (auto& filter : filters_) filter->JoinFilterGraph(nullptr, nullptr);
  filters_.clear();
}

ComPtr<TestGraph> TestGraph::Create() { return ComPtr<TestGraph>(new TestGraph()); }

HRESULT TestGraph::NonDelegatingQueryInterface(com::REFIID iid, void** object) {
  if (iid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT TestGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return com::E_POINTER;
  // A filter that refuses to join is not kept; the kept order is the order Run and Stop use.
  HRESULT hr = filter->JoinFilterGraph(this, name);
  if (com::FAILED(hr)) return hr;
  filters_.emplace_back(filter);
  return com::S_OK;
}

HRESULT TestGraph::RemoveFilter(IBaseFilter* filter) {
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (it->Get() == filter) {
      filter->JoinFilterGraph(nullptr, nullptr);
      filters_.erase(it);
      return com::S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TestGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return com::E_POINTER;
  for (auto& candidate : filters_) {
    FILTER_INFO info{};
    candidate->QueryFilterInfo(&info);
    // QueryFilterInfo returns a referenced graph pointer, which is released here; only the name is
    // compared.
    if (info.pGraph) info.pGraph->Release();
    // The first filter whose name matches exactly is returned through CopyTo.
    if (std::u16string_view(info.achName) == name) return candidate.CopyTo(filter);
  }
  *filter = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT TestGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  if (!output || !input) return com::E_POINTER;
  return output->Connect(input, type);
}

HRESULT TestGraph::Reconnect(IPin* pin) {
  // Nothing is reconnected: the pin is recorded and onReconnect, if set, runs on the caller's
  // thread before S_OK is returned.
  reconnects.push_back(pin);
  if (onReconnect) onReconnect(pin);
  return com::S_OK;
}

HRESULT TestGraph::Disconnect(IPin* pin) {
  if (!pin) return com::E_POINTER;
  return pin->Disconnect();
}

// Every filter is paused before any is run, all with start time 0; the first failure returns at
// once and leaves the filters already changed in their new state.
HRESULT TestGraph::Run() {
  for (auto& filter : filters_) {
    HRESULT hr = filter->Pause();
    if (com::FAILED(hr)) return hr;
  }
  for (auto& filter : filters_) {
    HRESULT hr = filter->Run(0);
    if (com::FAILED(hr)) return hr;
  }
  return com::S_OK;
}

HRESULT TestGraph::Stop() {
  HRESULT result = com::S_OK;
  // Stops in reverse order and keeps going after a failure, returning the first one.
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
    HRESULT hr = (*it)->Stop();
    if (com::FAILED(hr) && com::SUCCEEDED(result)) result = hr;
  }
  return result;
}

void TestGraph::DisconnectAll() {
  for (auto& filter : filters_) {
    ComPtr<IEnumPins> pins;
    if (com::FAILED(filter->EnumPins(pins.GetAddressOf()))) continue;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    // Next hands out a referenced pin, which is released once the peer and then the pin itself are
    // disconnected.
    while (pins->Next(1, &pin, &fetched) == com::S_OK) {
      ComPtr<IPin> other;
      if (com::SUCCEEDED(pin->ConnectedTo(other.GetAddressOf())) && other) other->Disconnect();
      pin->Disconnect();
      pin->Release();
    }
  }
}

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (com::FAILED(filter->EnumPins(pins.GetAddressOf()))) return nullptr;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &pin, &fetched) == com::S_OK) {
    ComPtr<IPin> held;
    // Attach takes over Next's reference, so a pin of the wrong direction is released at the end
    // of its iteration; the first pin with the wanted direction is returned.
    held.Attach(pin);
    PIN_DIRECTION d;
    if (com::SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return held;
  }
  return nullptr;
}

}  // namespace filters_test
