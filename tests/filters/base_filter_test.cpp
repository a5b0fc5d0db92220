// The base classes between two plain filters: negotiation, allocator
// choice, push delivery, flushing, state changes; and the class factory.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/filters/class_factory.h"
#include "platform/filters/server.h"
#include "test_filters.h"

namespace {

using namespace dshow;
using namespace filters_test;

// Holds a graph with one source and one sink added but not connected. The destructor stops the
// graph and disconnects all pins, so the members are released with nothing running or connected.
struct Pair {
  ComPtr<TestGraph> graph = TestGraph::Create();
  ComPtr<TestSource> source;
  ComPtr<TestSink> sink;

  explicit Pair(const CMediaType& type, const TestSink::Options& options = {}) {
    source = TestSource::Create(type, 2);
    sink = TestSink::Create(options);
    graph->AddFilter(source.Get(), u"source");
    graph->AddFilter(sink.Get(), u"sink");
  }
  ~Pair() {
    graph->Stop();
    graph->DisconnectAll();
  }
};

// Returns an empty type, whose major type is `GUID_NULL`, when the pin reports no connection.
// Otherwise it copies the connection type and frees the raw copy the pin handed out.
CMediaType Connection(IPin* pin) {
  CMediaType type;
  AM_MEDIA_TYPE raw{};
  if (pin->ConnectionMediaType(&raw) == com::S_OK) {
    type.Set(raw);
    FreeMediaType(raw);
  }
  return type;
}

TEST(BasePinTest, ConnectionAgreesOnATypeBothSidesAccept) {
  Pair pair(Rgb24(64, 48));
  EXPECT_EQ(Connection(pair.source->Output()).majortype, GUID_NULL) << "not connected";
  ASSERT_EQ(pair.graph->ConnectDirect(pair.source->Output(), pair.sink->Input(), nullptr), com::S_OK);
  EXPECT_TRUE(IsEqualMediaType(Connection(pair.source->Output()), Rgb24(64, 48)));
  EXPECT_TRUE(IsEqualMediaType(Connection(pair.sink->Input()), Rgb24(64, 48)));
  ComPtr<IPin> other;
  ASSERT_EQ(pair.sink->Input()->ConnectedTo(other.GetAddressOf()), com::S_OK);
  EXPECT_EQ(other.Get(), pair.source->Output());

  // A connected pair refuses a second connection from either side, through `Connect` on the output
  // and `ReceiveConnection` on the input.
  EXPECT_EQ(pair.source->Output()->Connect(pair.sink->Input(), nullptr), VFW_E_ALREADY_CONNECTED);
  const CMediaType type = Rgb24(64, 48);
  EXPECT_EQ(pair.sink->Input()->ReceiveConnection(pair.source->Output(), &type),
            VFW_E_ALREADY_CONNECTED);

  ASSERT_EQ(pair.graph->Run(), com::S_OK);
  // A pin cannot disconnect while the graph runs. After `Stop` the first `Disconnect` returns
  // `S_OK` and the second `S_FALSE`, as nothing is left to break.
  EXPECT_EQ(pair.source->Output()->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(pair.graph->Stop(), com::S_OK);
  EXPECT_EQ(pair.source->Output()->Disconnect(), com::S_OK);
  EXPECT_EQ(pair.source->Output()->Disconnect(), com::S_FALSE);
}

// Each refused connection must leave both pins unconnected, with no half-made link on either side.
TEST(BasePinTest, RefusedConnectionsLeaveBothPinsFree) {
  struct Case {
    const char* what;
    CMediaType offered;
    TestSink::Options sink;
    bool partialAudio;
    HRESULT expected;
  };
  TestSink::Options audioSink;
  audioSink.majorType = MEDIATYPE_Audio;
  const Case cases[] = {
      {"the sink takes audio only", Rgb24(8, 8), audioSink, false, VFW_E_NO_ACCEPTABLE_TYPES},
      {"the caller asks for audio", Rgb24(8, 8), {}, true, VFW_E_NO_ACCEPTABLE_TYPES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair(c.offered, c.sink);
    // A partial type that names only the audio major type. The source offers RGB24 video only, so
    // no offer matches.
    CMediaType partial;
    partial.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(pair.source->Output()->Connect(pair.sink->Input(), c.partialAudio ? &partial : nullptr),
              c.expected);
    ComPtr<IPin> other;
    EXPECT_EQ(pair.source->Output()->ConnectedTo(other.GetAddressOf()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pair.sink->Input()->ConnectedTo(other.GetAddressOf()), VFW_E_NOT_CONNECTED);
  }

  Pair pair(Rgb24(8, 8));
  auto second = TestSource::Create(Rgb24(8, 8));
  // Connecting two output pins is refused by direction before any type is tried.
  EXPECT_EQ(pair.source->Output()->Connect(second->Output(), nullptr), VFW_E_INVALID_DIRECTION);
}

// The sink reports allocator requirements and offers its own allocator. The output must adopt that
// allocator and notify the sink of it, sized at 2 buffers of 16 * 16 * 3 = 768 bytes, one RGB24
// frame each.
TEST(BasePinTest, OutputTakesTheDownstreamAllocatorAndDeliversByPush) {
  TestSink::Options options;
  options.hasRequirements = true;
  options.requirements = {0, 0, 16, 8};
  Pair pair(Rgb24(16, 16), options);
  ASSERT_EQ(pair.graph->ConnectDirect(pair.source->Output(), pair.sink->Input(), nullptr), com::S_OK);
  ASSERT_TRUE(pair.sink->NotifiedAllocator());
  EXPECT_EQ(pair.sink->NotifiedAllocator().Get(), pair.sink->OfferedAllocator().Get());
  ALLOCATOR_PROPERTIES props{};
  pair.sink->NotifiedAllocator()->GetProperties(&props);
  EXPECT_EQ(props.cBuffers, 2);
  EXPECT_EQ(props.cbBuffer, 16 * 16 * 3);

  // While stopped, the allocator is not committed, so delivery fails.
  EXPECT_EQ(pair.source->DeliverUniform(1), VFW_E_NOT_COMMITTED) << "stopped";
  ASSERT_EQ(pair.graph->Run(), com::S_OK);
  Frame frame;
  frame.start = 1000;
  frame.end = 2000;
  frame.discontinuity = true;
  // `DeliverUniform` fills the whole frame with the given byte, here 7. That is checked at the
  // first and last of the 768 bytes, together with the frame's times and discontinuity flag.
  ASSERT_EQ(pair.source->DeliverUniform(7, frame), com::S_OK);
  auto sample = pair.sink->Take();
  ASSERT_TRUE(sample);
  REFERENCE_TIME start = 0, end = 0;
  EXPECT_EQ(sample->GetTime(&start, &end), com::S_OK);
  EXPECT_EQ(start, 1000);
  EXPECT_EQ(end, 2000);
  EXPECT_EQ(sample->IsDiscontinuity(), com::S_OK);
  BYTE* bytes = nullptr;
  ASSERT_EQ(sample->GetPointer(&bytes), com::S_OK);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[16 * 16 * 3 - 1], 7);

  // Flushing refuses samples without error; the end of the flush lets them in.
  ASSERT_EQ(pair.sink->Input()->BeginFlush(), com::S_OK);
  // During a flush the sink refuses the sample with `S_FALSE`, not an error.
  EXPECT_EQ(pair.source->DeliverUniform(8), com::S_FALSE);
  ASSERT_EQ(pair.sink->Input()->EndFlush(), com::S_OK);
  EXPECT_EQ(pair.source->DeliverUniform(9), com::S_OK);
  // Only the sample filled with 9 is queued: 7 was already taken and 8 was refused by the flush.
  EXPECT_EQ(pair.sink->Queued(), 1u);

  // Stop with a sample still held: the allocator lets go once it returns.
  ASSERT_EQ(pair.graph->Stop(), com::S_OK);
  // `Stop` succeeds with a sample still held. Returning it lets the allocator finish decommitting,
  // and the queued sample still holds its full 768 bytes.
  sample.Reset();
  EXPECT_EQ(pair.sink->Take()->GetActualDataLength(), 16 * 16 * 3);
  ASSERT_EQ(pair.graph->Run(), com::S_OK) << "commits again";
  EXPECT_EQ(pair.source->DeliverUniform(10), com::S_OK);
  EXPECT_EQ(pair.source->DeliverEndOfStream(), com::S_OK);
  EXPECT_EQ(pair.sink->EndOfStreamCount(), 1);
}

// A sample announcing an audio type is refused with `VFW_E_INVALIDMEDIATYPE`. Every later
// `Receive` then fails with `VFW_E_RUNTIME_ERROR`, even with no type attached, until a `Stop`
// clears the error.
TEST(BasePinTest, ASampleAnnouncingAnUnacceptableTypeStopsTheRun) {
  Pair pair(Rgb24(8, 8));
  ASSERT_EQ(pair.graph->ConnectDirect(pair.source->Output(), pair.sink->Input(), nullptr), com::S_OK);
  ASSERT_EQ(pair.graph->Run(), com::S_OK);
  ComPtr<IMemAllocator> allocator = pair.sink->NotifiedAllocator();
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), com::S_OK);
  CMediaType audio = AudioType();
  sample->SetMediaType(&audio);
  ComPtr<IMemInputPin> input;
  ASSERT_EQ(pair.sink->Input()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.GetAddressOf())),
            com::S_OK);
  EXPECT_EQ(input->Receive(sample.Get()), VFW_E_INVALIDMEDIATYPE);
  sample->SetMediaType(nullptr);
  EXPECT_EQ(input->Receive(sample.Get()), VFW_E_RUNTIME_ERROR) << "until the filter stops";
  sample.Reset();
  ASSERT_EQ(pair.graph->Stop(), com::S_OK);
  ASSERT_EQ(pair.graph->Run(), com::S_OK);
  EXPECT_EQ(pair.source->DeliverUniform(1), com::S_OK);
}

TEST(BaseFilterTest, PinsAreFoundByIdAndDescribeThemselves) {
  auto sink = TestSink::Create();
  ComPtr<IPin> pin;
  ASSERT_EQ(sink->FindPin(u"In", pin.GetAddressOf()), com::S_OK);
  EXPECT_EQ(pin.Get(), sink->Input());
  EXPECT_EQ(sink->FindPin(u"Out", pin.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);
  PIN_INFO info{};
  ASSERT_EQ(sink->Input()->QueryPinInfo(&info), com::S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(std::u16string(info.achName), u"In");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(sink.Get()));
  info.pFilter->Release();

  // A pin lives on its filter's count.
  ULONG before = sink->AddRef();
  sink->Release();
  sink->Input()->AddRef();
  EXPECT_EQ(sink->AddRef(), before + 1);
  sink->Release();
  sink->Input()->Release();

  FILTER_STATE state;
  EXPECT_EQ(sink->GetState(0, &state), com::S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(sink->Run(0), com::S_OK);
  EXPECT_EQ(sink->GetState(0, &state), com::S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(sink->Stop(), com::S_OK);
}

// A class whose construction can be told to fail.
class Probe : public CUnknown {
 public:
  static inline int alive = 0;
  static inline HRESULT failWith = com::S_OK;
  Probe(IUnknown* outer) : CUnknown("Probe", outer) { ++alive; }
  ~Probe() override { --alive; }
  static CUnknown* Create(IUnknown* outer, HRESULT* hr) {
    if (!hr) return nullptr;
    auto* probe = new Probe(outer);
    *hr = failWith;
    return probe;
  }
};

const CLSID kProbeClsid{0x0B0B0B0B, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
// A one-entry table mapping `kProbeClsid` to `Probe::Create`, with the last two entries left null.
const CFactoryTemplate kTable[] = {{u"Probe", &kProbeClsid, &Probe::Create, nullptr, nullptr}};

TEST(ClassFactoryTest, AnswersForItsTableAndDiscardsFailedObjects) {
  ComPtr<com::IClassFactory> factory;
  const CLSID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // A class not in the table gets `CLASS_E_CLASSNOTAVAILABLE`. A known class asked for an
  // interface other than `IClassFactory` gets `E_NOINTERFACE`.
  EXPECT_EQ(ServerGetClassObject(kTable, 1, other, com::IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.GetAddressOf())),
            com::CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(ServerGetClassObject(kTable, 1, kProbeClsid, IID_IBaseFilter,
                                 reinterpret_cast<void**>(factory.GetAddressOf())),
            com::E_NOINTERFACE);
  ASSERT_EQ(ServerGetClassObject(kTable, 1, kProbeClsid, com::IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.GetAddressOf())),
            com::S_OK);
  // A live factory keeps the server from unloading.
  EXPECT_EQ(ServerCanUnloadNow(), com::S_FALSE) << "the factory is alive";

  ComPtr<IUnknown> object;
  Probe::failWith = com::E_OUTOFMEMORY;
  EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf())),
            com::E_OUTOFMEMORY);
  // The object `Create` built is destroyed after the failure, so no instance remains.
  EXPECT_EQ(Probe::alive, 0) << "discarded";
  Probe::failWith = com::S_OK;
  // Any non-null outer object asking for an interface other than `IUnknown` is refused with
  // `CLASS_E_NOAGGREGATION`.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory.Get());
  EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, reinterpret_cast<void**>(object.GetAddressOf())),
            com::CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf())),
            com::S_OK);
  EXPECT_EQ(Probe::alive, 1);
  factory.Reset();
  EXPECT_EQ(ServerCanUnloadNow(), com::S_FALSE) << "an object is alive";
  object.Reset();
  EXPECT_EQ(Probe::alive, 0);
  EXPECT_EQ(ServerCanUnloadNow(), com::S_OK);
  // `ServerLock(true)` blocks unloading by itself, even with no factory or object alive, until
  // `ServerLock(false)`.
  ServerLock(true);
  EXPECT_EQ(ServerCanUnloadNow(), com::S_FALSE) << "locked";
  ServerLock(false);
  EXPECT_EQ(ServerCanUnloadNow(), com::S_OK);
}

}  // namespace
