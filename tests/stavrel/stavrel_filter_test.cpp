// The Stavrel filter inside a test graph: negotiation, IResize, drawing on
// first read, the allocator and its pending samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/filters/media_sample.h"
#include "stavrel/pending_sample.h"
#include "stavrel/scaling.h"
#include "stavrel/stavrel_filter.h"
#include "stavrel/stavrel_mem_alloc.h"
#include "stavrel/stavrel_owner.h"
#include "test_filters.h"

namespace {

using namespace dshow;
using namespace filters_test;
using namespace std::chrono_literals;
using stavrel::StavrelFilter;

// Returns the concrete filter type so tests can call members outside the COM interfaces, such as
// GetMediaType, DecideBufferSize, Transform and OwnAllocator.
ComPtr<StavrelFilter> NewFilter() {
  HRESULT hr = com::S_OK;
  CUnknown* object = StavrelFilter::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, com::S_OK);
  return ComPtr<StavrelFilter>(static_cast<StavrelFilter*>(object));
}

// Copies the type stored through IResize and frees the raw copy; if get_MediaType fails, a default
// CMediaType comes back.
CMediaType RequestedType(IResize* resize) {
  AM_MEDIA_TYPE raw{};
  CMediaType type;
  if (resize->get_MediaType(&raw) == com::S_OK) {
    type.Set(raw);
    FreeMediaType(raw);
  }
  return type;
}

// Bytes that differ from frame to frame and from place to place.
void Pattern(uint8_t* bytes, long size, int seed) {
  // For example, i = 256 with seed 0 gives 1792 + 1 = 1793, which is stored as 1 after truncation
  // to a byte.
  for (long i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed * 31 + (i >> 8));
}

// What DrawFrame makes of a Pattern frame.
std::vector<uint8_t> Expected(const CMediaType& in, const CMediaType& out, int seed, int mode) {
  // Rebuilds the same source bytes and draws them straight into a buffer of the output's
  // biSizeImage. The headers are copied into stavrel's own BITMAPINFOHEADER type for DrawFrame.
  std::vector<uint8_t> source(in.Video()->bmiHeader.biSizeImage);
  Pattern(source.data(), static_cast<long>(source.size()), seed);
  std::vector<uint8_t> picture(out.Video()->bmiHeader.biSizeImage);
  stavrel::BITMAPINFOHEADER si, di;
  std::memcpy(&si, &in.Video()->bmiHeader, sizeof si);
  std::memcpy(&di, &out.Video()->bmiHeader, sizeof di);
  stavrel::DrawFrame(si, source.data(), di, picture.data(), mode);
  return picture;
}

// The buffer as it is, without drawing.
std::vector<uint8_t> Peek(IMediaSample* sample) {
  // Reads pbBuffer through IMediaSample2 properties instead of GetPointer, because GetPointer is
  // what makes a pending sample draw.
  ComPtr<IMediaSample2> sample2;
  sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(sample2.GetAddressOf()));
  AM_SAMPLE2_PROPERTIES props{};
  sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
  return std::vector<uint8_t>(props.pbBuffer, props.pbBuffer + props.cbBuffer);
}

BYTE* Address(IMediaSample* sample) {
  ComPtr<IMediaSample2> sample2;
  sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(sample2.GetAddressOf()));
  AM_SAMPLE2_PROPERTIES props{};
  sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
  return props.pbBuffer;
}

// Goes through GetPointer, so it triggers the draw; a null pointer yields an empty vector.
std::vector<uint8_t> Read(IMediaSample* sample) {
  BYTE* bytes = nullptr;
  EXPECT_EQ(sample->GetPointer(&bytes), com::S_OK);
  if (!bytes) return {};
  return std::vector<uint8_t>(bytes, bytes + sample->GetSize());
}

// source -> Stavrel -> sink in a test graph.
struct Chain {
  // Members initialise in declaration order, so graph and filter exist before the constructor body
  // makes the source and sink.
  CMediaType input;
  CMediaType requested;
  ComPtr<TestGraph> graph = TestGraph::Create();
  ComPtr<TestSource> source;
  ComPtr<StavrelFilter> filter = NewFilter();
  ComPtr<IResize> resize;
  ComPtr<TestSink> sink;

  Chain(const CMediaType& inputType, const CMediaType& requestedType,
        const TestSink::Options& sinkOptions = {}, int sourceBufferSize = 0)
      : input(inputType), requested(requestedType) {
    // The source owns one buffer, so a held input frame leaves FreeBuffers at 0.
    source = TestSource::Create(input, 1, sourceBufferSize);
    sink = TestSink::Create(sinkOptions);
    filter->QueryInterface(IID_IResize, reinterpret_cast<void**>(resize.GetAddressOf()));
    graph->AddFilter(source.Get(), u"source");
    graph->AddFilter(filter.Get(), u"Stavrel");
    graph->AddFilter(sink.Get(), u"sink");
  }
  ~Chain() {
    // Stops the graph and disconnects before the ComPtr members release the filters.
    graph->Stop();
    graph->DisconnectAll();
  }
  // The filter's pins are index 0 for input and 1 for output.
  IPin* In() { return filter->GetPin(0); }
  IPin* Out() { return filter->GetPin(1); }

  HRESULT ConnectInput() { return graph->ConnectDirect(source->Output(), In(), nullptr); }
  HRESULT ConnectOutput() { return graph->ConnectDirect(Out(), sink->Input(), nullptr); }
  // Requested type set, both sides connected, running.
  void Start() {
    ASSERT_EQ(resize->put_MediaType(&requested), com::S_OK);
    ASSERT_EQ(ConnectInput(), com::S_OK);
    ASSERT_EQ(ConnectOutput(), com::S_OK);
    ASSERT_EQ(graph->Run(), com::S_OK);
  }
  HRESULT Deliver(int seed, const Frame& frame = {}) {
    return source->Deliver([seed](uint8_t* b, long n) { Pattern(b, n, seed); }, frame);
  }
};

// Negotiation ------------------------------------------------------------------

TEST(StavrelNegotiationTest, InputIsRefusedUntilATypeIsRequestedThenAcceptsItsSubtypeBottomUp) {
  Chain chain(Rgb24(320, 240), Rgb24(640, 480));
  // With no type requested yet, even a plain RGB24 input is refused.
  EXPECT_EQ(chain.In()->QueryAccept(&chain.input), com::S_FALSE);
  EXPECT_NE(chain.ConnectInput(), com::S_OK);

  ASSERT_EQ(chain.resize->put_MediaType(&chain.requested), com::S_OK);
  struct Case {
    const char* what;
    CMediaType type;
    HRESULT accepted;
  };
  // Any positive bottom-up RGB24 size is accepted, whatever size was requested. A negative height
  // (top-down), zero width, RGB32 and audio are refused.
  const Case cases[] = {
      {"RGB24 of the requested size", Rgb24(640, 480), com::S_OK},
      {"RGB24 of another size", Rgb24(320, 240), com::S_OK},
      {"RGB24 of an odd size", Rgb24(17, 5), com::S_OK},
      {"RGB32", VideoType(MEDIASUBTYPE_RGB32, 320, 240, 32), com::S_FALSE},
      {"top-down RGB24", Rgb24(320, -240), com::S_FALSE},
      {"zero width", Rgb24(0, 240), com::S_FALSE},
      {"audio", AudioType(), com::S_FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(chain.In()->QueryAccept(&c.type), c.accepted) << c.what;

  int height = 0, width = 0;
  // Valid pointers still get E_POINTER while no input is connected.
  EXPECT_EQ(chain.resize->get_InputSize(&height, &width), com::E_POINTER) << "before connection";
  ASSERT_EQ(chain.ConnectInput(), com::S_OK);
  EXPECT_EQ(chain.resize->get_InputSize(&height, &width), com::S_OK);
  EXPECT_EQ(height, 240);
  EXPECT_EQ(width, 320);
}

TEST(StavrelNegotiationTest, OutputConnectsWithTheRequestedTypeOnTheFiltersOwnAllocator) {
  TestSink::Options options;
  options.hasRequirements = true;
  // Asks for 4 buffers of 1000 bytes, aligned to 16 with an 8-byte prefix; only the alignment and
  // prefix survive.
  options.requirements = {4, 1000, 16, 8};
  Chain chain(Rgb24(320, 240), Rgb24(640, 480), options);
  ASSERT_EQ(chain.resize->put_MediaType(&chain.requested), com::S_OK);
  EXPECT_EQ(chain.ConnectOutput(), VFW_E_NO_ACCEPTABLE_TYPES) << "the output needs a connected input";
  ASSERT_EQ(chain.ConnectInput(), com::S_OK);
  ASSERT_EQ(chain.ConnectOutput(), com::S_OK);

  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(chain.sink->Input()->ConnectionMediaType(&connected), com::S_OK);
  EXPECT_TRUE(IsEqualMediaType(connected, chain.requested)) << "the default 320 x 240 type does not fit";
  FreeMediaType(connected);

  ComPtr<IMemAllocator> used = chain.sink->NotifiedAllocator();
  ASSERT_TRUE(used);
  EXPECT_NE(used.Get(), chain.sink->OfferedAllocator().Get());
  EXPECT_EQ(used.Get(), chain.filter->OwnAllocator());
  EXPECT_FALSE(chain.sink->NotifiedReadOnly());
  ALLOCATOR_PROPERTIES props{};
  used->GetProperties(&props);
  EXPECT_EQ(props.cBuffers, 1);
  // One buffer of one requested frame: 640 * 480 * 3 = 921600.
  EXPECT_EQ(props.cbBuffer, 921600);
  EXPECT_EQ(props.cbAlign, 16) << "the downstream alignment and prefix are kept";
  EXPECT_EQ(props.cbPrefix, 8);

  // Only the two sizes and the three GUIDs are compared.
  ASSERT_EQ(chain.graph->Stop(), com::S_OK);
  // Stop first, then free both ends, so ConnectDirect can be tried again with an explicit type.
  ASSERT_EQ(chain.Out()->Disconnect(), com::S_OK);
  ASSERT_EQ(chain.sink->Input()->Disconnect(), com::S_OK);
  CMediaType wider = Rgb24(642, 480);
  EXPECT_EQ(chain.graph->ConnectDirect(chain.Out(), chain.sink->Input(), &wider), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType rgb32 = VideoType(MEDIASUBTYPE_RGB32, 640, 480, 32);
  EXPECT_EQ(chain.Out()->QueryAccept(&rgb32), com::S_FALSE);
  CMediaType otherRate = Rgb24(640, 480);
  otherRate.Video()->AvgTimePerFrame = 333667;
  otherRate.lSampleSize = 5;
  EXPECT_EQ(chain.graph->ConnectDirect(chain.Out(), chain.sink->Input(), &otherRate), com::S_OK);
}

TEST(StavrelNegotiationTest, ARequested320x240TakesTheDefaultTypeOfferedFirst) {
  CMediaType requested = Rgb24(320, 240);
  requested.Video()->AvgTimePerFrame = 333667;
  Chain chain(Rgb24(100, 100), requested);
  chain.Start();
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(chain.Out()->ConnectionMediaType(&connected), com::S_OK);
  // The default type at position 0 matches on sizes and GUIDs and is taken, so the requested
  // AvgTimePerFrame of 333667 is lost and reads 0. The sample size is 320 * 240 * 3 = 230400.
  EXPECT_EQ(VideoInfo(connected)->AvgTimePerFrame, 0);
  EXPECT_EQ(connected.lSampleSize, 230400u);
  EXPECT_EQ(VideoInfo(connected)->bmiHeader.biSizeImage, 230400u);
  FreeMediaType(connected);
}

TEST(StavrelNegotiationTest, TypeListNeedsAConnectedInputAndEndsAfterTwo) {
  Chain chain(Rgb24(64, 48), Rgb24(640, 480));
  CMediaType type;
  // The state check fails here before any pointer check; a null pointer alone still gives
  // E_POINTER.
  EXPECT_EQ(chain.filter->GetMediaType(0, &type), com::E_UNEXPECTED);
  EXPECT_EQ(chain.filter->GetMediaType(0, nullptr), com::E_POINTER);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(chain.In()->EnumMediaTypes(types.GetAddressOf()), com::S_OK);
  AM_MEDIA_TYPE* proposed = nullptr;
  ULONG fetched = 0;
  EXPECT_EQ(types->Next(1, &proposed, &fetched), com::S_FALSE) << "the input proposes nothing yet";

  ASSERT_EQ(chain.resize->put_MediaType(&chain.requested), com::S_OK);
  ASSERT_EQ(chain.ConnectInput(), com::S_OK);
  // Position 0 is always 320 x 240 RGB24, not the 64 x 48 input size.
  ASSERT_EQ(chain.filter->GetMediaType(0, &type), com::S_OK);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(type.Video()->bmiHeader.biWidth, 320);
  EXPECT_EQ(type.Video()->bmiHeader.biHeight, 240);
  EXPECT_EQ(type.Video()->bmiHeader.biBitCount, 24);
  EXPECT_EQ(type.lSampleSize, 230400u);
  EXPECT_EQ(type.cbFormat, 88u);
  // Positions 1 and -1 both give the requested type.
  for (int position : {1, -1}) {
    ASSERT_EQ(chain.filter->GetMediaType(position, &type), com::S_OK);
    EXPECT_TRUE(IsEqualMediaType(type, chain.requested)) << position;
  }
  EXPECT_EQ(chain.filter->GetMediaType(2, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, 0x00040103);
}

// An allocator that answers SetProperties as told and records the request.
class ScriptedAllocator final : public IMemAllocator {
 public:
  // answer decides whether SetProperties fails, and asked records every request, refused ones too.
  HRESULT answer = com::S_OK;
  LONG grantedBuffers = 0;  // what it grants; 0 / 0 mean "as asked"
  LONG grantedSize = 0;
  ALLOCATOR_PROPERTIES asked{};

  HRESULT QueryInterface(com::REFIID, void** object) override {
    *object = nullptr;
    return com::E_NOINTERFACE;
  }
  // Lives on the test's stack, so references are not counted and Release never reports zero.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    asked = *request;
    if (com::FAILED(answer)) return answer;
    *actual = *request;
    // The override applies if either field is nonzero, so {0, kFrame} grants zero buffers.
    if (grantedBuffers || grantedSize) {
      actual->cBuffers = grantedBuffers;
      actual->cbBuffer = grantedSize;
    }
    return com::S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return com::E_NOTIMPL; }
  HRESULT Commit() override { return com::E_NOTIMPL; }
  HRESULT Decommit() override { return com::E_NOTIMPL; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return com::E_NOTIMPL;
  }
  HRESULT ReleaseBuffer(IMediaSample*) override { return com::E_NOTIMPL; }
};

TEST(StavrelNegotiationTest, BufferSizeIsOneRequestedFrameAndWhatIsGrantedMustHoldIt) {
  Chain chain(Rgb24(64, 48), Rgb24(96, 72));
  ScriptedAllocator allocator;
  ALLOCATOR_PROPERTIES properties{0, 0, 16, 8};
  EXPECT_EQ(chain.filter->DecideBufferSize(nullptr, &properties), com::E_POINTER);
  EXPECT_EQ(chain.filter->DecideBufferSize(&allocator, nullptr), com::E_POINTER);
  // Null pointers are checked first, then the unconnected input.
  EXPECT_EQ(chain.filter->DecideBufferSize(&allocator, &properties), com::E_UNEXPECTED)
      << "the input is not connected";
  ASSERT_EQ(chain.resize->put_MediaType(&chain.requested), com::S_OK);
  ASSERT_EQ(chain.ConnectInput(), com::S_OK);

  constexpr LONG kFrame = 96 * 72 * 3;
  struct Case {
    const char* what;
    HRESULT answer;
    LONG buffers, size;
    HRESULT expected;
  };
  // Grants with no buffer, or with fewer than kFrame bytes, fail with E_FAIL. A refusing
  // allocator's own code is not passed on but turned into E_FAIL.
  const Case cases[] = {
      {"granted as asked", com::S_OK, 0, 0, com::S_OK},
      {"granted more", com::S_OK, 3, kFrame + 100, com::S_OK},
      {"no buffer granted", com::S_OK, 0, kFrame, com::E_FAIL},
      {"a smaller buffer granted", com::S_OK, 1, kFrame - 1, com::E_FAIL},
      {"the allocator refuses", VFW_E_ALREADY_COMMITTED, 0, 0, com::E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    allocator.answer = c.answer;
    allocator.grantedBuffers = c.buffers;
    allocator.grantedSize = c.size;
    // Reset so every case starts from the same request.
    properties = {0, 0, 16, 8};
    EXPECT_EQ(chain.filter->DecideBufferSize(&allocator, &properties), c.expected);
    // The request is always one buffer of 96 * 72 * 3 = 20736 bytes, replacing the caller's zero
    // counts.
    EXPECT_EQ(allocator.asked.cBuffers, 1);
    EXPECT_EQ(allocator.asked.cbBuffer, kFrame);
    EXPECT_EQ(allocator.asked.cbAlign, 16) << "alignment and prefix as the caller passed them";
    EXPECT_EQ(allocator.asked.cbPrefix, 8);
  }
}

// IResize ----------------------------------------------------------------------

TEST(StavrelResizeTest, PutMediaTypeRefusesWhatIsNotAVideoInfoTypeAndChangesNothing) {
  Chain chain(Rgb24(64, 48), Rgb24(640, 480));
  ASSERT_EQ(chain.resize->put_MediaType(&chain.requested), com::S_OK);

  // Each variant breaks one field of an otherwise valid type; an 87-byte block fails where 88
  // bytes pass.
  CMediaType zeroSize = Rgb24(320, 240);
  zeroSize.lSampleSize = 0;
  CMediaType waveFormat = Rgb24(320, 240);
  waveFormat.formattype = FORMAT_WaveFormatEx;
  CMediaType shortBlock = Rgb24(320, 240);
  shortBlock.cbFormat = 87;
  struct Case {
    const char* what;
    const AM_MEDIA_TYPE* type;
    HRESULT expected;
  };
  const CMediaType audio = AudioType();
  const Case cases[] = {
      {"null", nullptr, com::E_POINTER},
      {"audio", &audio, MakeHresult(0x80040248)},
      {"sample size 0", &zeroSize, MakeHresult(0x80040248)},
      {"another format", &waveFormat, MakeHresult(0x80040248)},
      {"a format block under 88 bytes", &shortBlock, MakeHresult(0x80040248)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chain.resize->put_MediaType(c.type), c.expected) << c.what;
    // After each refusal, the stored type is still the one set first.
    EXPECT_TRUE(IsEqualMediaType(RequestedType(chain.resize.Get()), chain.requested)) << c.what;
  }
  shortBlock.cbFormat = 88;

  const CMediaType other = Rgb24(100, 100);
  ASSERT_EQ(chain.ConnectInput(), com::S_OK);
  // Once the input is connected the type is frozen, and stays frozen with both pins connected.
  EXPECT_EQ(chain.resize->put_MediaType(&other), MakeHresult(0x80040204)) << "input connected";
  ASSERT_EQ(chain.ConnectOutput(), com::S_OK);
  EXPECT_EQ(chain.resize->put_MediaType(&other), MakeHresult(0x80040204)) << "both connected";
  EXPECT_TRUE(IsEqualMediaType(RequestedType(chain.resize.Get()), chain.requested));
}

TEST(StavrelResizeTest, PutSizeStoresTheSizeItsImageSizeAndTheFlag) {
  auto filter = NewFilter();
  ComPtr<IResize> resize;
  ASSERT_EQ(filter->QueryInterface(IID_IResize, reinterpret_cast<void**>(resize.GetAddressOf())), com::S_OK);
  int height = 0, width = 0;
  LONG flag = 0;
  // With no stored type, get_Size reports E_POINTER and put_Size reports E_UNEXPECTED.
  EXPECT_EQ(resize->get_Size(&height, &width, &flag), com::E_POINTER) << "no type yet";
  EXPECT_EQ(resize->put_Size(480, 640, 2), com::E_UNEXPECTED) << "nowhere to store a size";

  const CMediaType start = Rgb24(320, 240);
  ASSERT_EQ(resize->put_MediaType(&start), com::S_OK);
  ASSERT_EQ(resize->get_Size(&height, &width, &flag), com::S_OK);
  EXPECT_EQ(flag, 3) << "RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX at first";
  // Height comes before width. The new image size 640 * 480 * 3 = 921600 goes into both
  // biSizeImage and lSampleSize.
  ASSERT_EQ(resize->put_Size(480, 640, 2), com::S_OK);
  CMediaType now = RequestedType(resize.Get());
  EXPECT_EQ(now.Video()->bmiHeader.biSizeImage, 921600u);
  EXPECT_EQ(now.lSampleSize, 921600u);
  ASSERT_EQ(resize->get_Size(&height, &width, &flag), com::S_OK);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(flag, 2);
  EXPECT_EQ(resize->get_Size(nullptr, &width, &flag), com::E_POINTER);

  // An image beyond what a sample size can say is refused, nothing changed.
  EXPECT_EQ(resize->put_Size(100000, 100000, 0), com::E_INVALIDARG);
  EXPECT_TRUE(IsEqualMediaType(RequestedType(resize.Get()), now));
  ASSERT_EQ(resize->get_Size(&height, &width, &flag), com::S_OK);
  EXPECT_EQ(flag, 2);
}

TEST(StavrelResizeTest, PutSizeAsksForAReconnectOnlyWhenTheSizeChanges) {
  Chain chain(Rgb24(64, 48), Rgb24(320, 240));
  ASSERT_EQ(chain.resize->put_MediaType(&chain.requested), com::S_OK);
  // The size changes, but with no output connection there is nothing to reconnect.
  ASSERT_EQ(chain.resize->put_Size(480, 640, 0), com::S_OK);
  EXPECT_TRUE(chain.graph->reconnects.empty()) << "the output is not connected";
  // Keeps chain.requested in step with the 640 x 480 type now stored.
  chain.requested = RequestedType(chain.resize.Get());
  ASSERT_EQ(chain.ConnectInput(), com::S_OK);
  ASSERT_EQ(chain.ConnectOutput(), com::S_OK);

  // Only a change of height or width asks for a reconnect; a new flag alone does not.
  ASSERT_EQ(chain.resize->put_Size(480, 640, 2), com::S_OK);
  EXPECT_TRUE(chain.graph->reconnects.empty()) << "same size, other flag";
  int height = 0, width = 0;
  LONG flag = 0;
  chain.resize->get_Size(&height, &width, &flag);
  EXPECT_EQ(flag, 2);

  // At the request the old size is still stored and the state lock is held.
  int seenWidth = 0;
  std::future<int> otherThread;
  bool blocked = false;
  chain.graph->onReconnect = [&](IPin*) {
    int h = 0, w = 0;
    LONG f = 0;
    chain.resize->get_Size(&h, &w, &f);
    seenWidth = w;
    // Started inside the reconnect request, while put_Size is still running.
    otherThread = std::async(std::launch::async, [&] {
      int h2 = 0, w2 = 0;
      LONG f2 = 0;
      chain.resize->get_Size(&h2, &w2, &f2);
      return w2;
    });
    // The 50 ms timeout shows only that get_Size had not returned. The result is read after
    // put_Size ends and must show the new width, 800.
    blocked = otherThread.wait_for(50ms) == std::future_status::timeout;
  };
  ASSERT_EQ(chain.resize->put_Size(600, 800, 3), com::S_OK);
  ASSERT_EQ(chain.graph->reconnects.size(), 1u);
  EXPECT_EQ(chain.graph->reconnects[0], chain.Out());
  EXPECT_EQ(seenWidth, 640);
  EXPECT_TRUE(blocked) << "another thread waits for the state lock";
  ASSERT_TRUE(otherThread.valid());
  EXPECT_EQ(otherThread.get(), 800);
}

TEST(StavrelResizeTest, PinsAreMadeOnRequestAndNamedAsRegistered) {
  auto filter = NewFilter();
  EXPECT_EQ(filter->GetPin(2), nullptr);
  EXPECT_EQ(filter->GetPin(-1), nullptr);
  ComPtr<IPin> pin;
  // The output pin exists as soon as the pins are first made, found by its id "Out".
  ASSERT_EQ(filter->FindPin(u"Out", pin.GetAddressOf()), com::S_OK) << "made with the input";
  EXPECT_EQ(pin.Get(), static_cast<IPin*>(filter->GetPin(1)));
  struct Expect {
    int index;
    const char16_t* name;
    const char16_t* id;
    PIN_DIRECTION direction;
  };
  for (const Expect& e : {Expect{0, u"Input", u"In", PINDIR_INPUT}, Expect{1, u"Output", u"Out", PINDIR_OUTPUT}}) {
    IPin* p = filter->GetPin(e.index);
    ASSERT_NE(p, nullptr);
    PIN_INFO info{};
    ASSERT_EQ(p->QueryPinInfo(&info), com::S_OK);
    EXPECT_EQ(std::u16string(info.achName), e.name);
    EXPECT_EQ(info.dir, e.direction);
    // QueryPinInfo hands back a referenced filter, and the id is task-memory allocated, so each is
    // freed here.
    info.pFilter->Release();
    WCHAR* id = nullptr;
    ASSERT_EQ(p->QueryId(&id), com::S_OK);
    EXPECT_EQ(std::u16string(id), e.id);
    com::CoTaskMemFree(id);
  }
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.GetAddressOf()), com::S_OK);
  IPin* all[3] = {};
  ULONG fetched = 0;
  // Asking for three pins yields S_FALSE with two fetched: the filter has exactly two.
  EXPECT_EQ(pins->Next(3, all, &fetched), com::S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) all[i]->Release();
}

TEST(StavrelResizeTest, InterfacesAndAggregation) {
  auto filter = NewFilter();
  ComPtr<IResize> resize;
  ComPtr<IBaseFilter> base;
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(filter->QueryInterface(IID_IResize, reinterpret_cast<void**>(resize.GetAddressOf())), com::S_OK);
  ASSERT_EQ(resize->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(base.GetAddressOf())), com::S_OK);
  EXPECT_EQ(base.Get(), static_cast<IBaseFilter*>(filter.Get()));
  EXPECT_EQ(filter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(setup.GetAddressOf())), com::S_OK);
  CLSID clsid{};
  EXPECT_EQ(base->GetClassID(&clsid), com::S_OK);
  EXPECT_EQ(clsid, stavrel::CLSID_StavrelFilter);

  // Inside an outer object every interface answers through the outer.
  struct Outer : IUnknown {
    IUnknown* inner = nullptr;
    int queries = 0;
    HRESULT QueryInterface(com::REFIID iid, void** object) override {
      ++queries;
      return inner->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  HRESULT hr = com::S_OK;
  CUnknown* inner = StavrelFilter::CreateInstance(&outer, &hr);
  ASSERT_EQ(hr, com::S_OK);
  // Holds the inner object alive while the test uses it; it is released after the query.
  inner->NonDelegatingAddRef();
  outer.inner = inner->GetNonDelegatingUnknown();
  IResize* innerResize = nullptr;
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IResize, reinterpret_cast<void**>(&innerResize)), com::S_OK);
  IBaseFilter* viaOuter = nullptr;
  ASSERT_EQ(innerResize->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&viaOuter)), com::S_OK);
  // One query shows that IResize on the inner object passed the call to the outer.
  EXPECT_EQ(outer.queries, 1);
  inner->NonDelegatingRelease();
  // A null result pointer gives no object at all.
  EXPECT_EQ(StavrelFilter::CreateInstance(nullptr, nullptr), nullptr);
}

// Streaming --------------------------------------------------------------------

class StavrelStreamingTest : public testing::Test {
 protected:
  // Both sizes are 4:3, so the stretch modes agree here.
  Chain chain{Rgb24(64, 48), Rgb24(96, 72)};
  void SetUp() override { chain.Start(); }
  long SourceFree() { return chain.source->FreeBuffers(); }
};

TEST_F(StavrelStreamingTest, AFrameIsDrawnWhenFirstReadAndOnlyThen) {
  Frame frame;
  frame.start = 3000;
  frame.end = 4000;
  frame.preroll = true;
  frame.syncPoint = false;
  frame.discontinuity = true;
  ASSERT_EQ(chain.Deliver(1, frame), com::S_OK);
  auto sample = chain.sink->Take();
  ASSERT_TRUE(sample);
  const auto expected = Expected(chain.input, chain.requested, 1, 3);

  // The output sample arrives holding only zeros, since drawing waits for the first read.
  EXPECT_EQ(Peek(sample.Get()), std::vector<uint8_t>(expected.size(), 0)) << "nothing drawn yet";
  EXPECT_EQ(SourceFree(), 0) << "the input frame is held";
  // Data length, times and flags are already set from the input before any drawing.
  EXPECT_EQ(sample->GetActualDataLength(), 96 * 72 * 3);
  REFERENCE_TIME start = 0, end = 0;
  EXPECT_EQ(sample->GetTime(&start, &end), com::S_OK);
  EXPECT_EQ(start, 3000);
  EXPECT_EQ(end, 4000);
  EXPECT_EQ(sample->IsPreroll(), com::S_OK);
  EXPECT_EQ(sample->IsSyncPoint(), com::S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), com::S_OK);

  BYTE* first = nullptr;
  ASSERT_EQ(sample->GetPointer(&first), com::S_OK);
  EXPECT_EQ(first, Address(sample.Get()));
  EXPECT_EQ(Peek(sample.Get()), expected);
  // After drawing, the one source buffer goes back to the source.
  EXPECT_EQ(SourceFree(), 1) << "the input frame goes once drawn";

  // Overwrites the picture; a second GetPointer returns the same buffer unchanged, so it is not
  // drawn again.
  std::memset(first, 0x5A, expected.size());
  BYTE* second = nullptr;
  ASSERT_EQ(sample->GetPointer(&second), com::S_OK);
  EXPECT_EQ(second, first);
  EXPECT_EQ(Peek(sample.Get()), std::vector<uint8_t>(expected.size(), 0x5A)) << "not drawn again";
}

TEST_F(StavrelStreamingTest, AFrameReleasedUnreadIsNeverDrawnAndFreesItsInputAtOnce) {
  ASSERT_EQ(chain.Deliver(1), com::S_OK);
  auto sample = chain.sink->Take();
  const auto first = Read(sample.Get());
  // Returns the one output buffer, holding frame 1's picture, to the allocator.
  sample.Reset();

  ASSERT_EQ(chain.Deliver(2), com::S_OK);
  sample = chain.sink->Take();
  ASSERT_TRUE(sample);
  EXPECT_EQ(SourceFree(), 0);
  sample.Reset();
  EXPECT_EQ(SourceFree(), 1) << "released with the output sample";

  ASSERT_EQ(chain.Deliver(3), com::S_OK);
  sample = chain.sink->Take();
  ASSERT_TRUE(sample);
  // With one output buffer, frame 3 gets the same memory, which still holds frame 1.
  EXPECT_EQ(Peek(sample.Get()), first) << "frame 2 never reached the buffer";
  EXPECT_EQ(Read(sample.Get()), Expected(chain.input, chain.requested, 3, 3));
}

TEST_F(StavrelStreamingTest, TheStretchModeIsTheOneSetWhenTheFrameIsRead) {
  // The fixture's chain is stopped and cleared before a second chain is built.
  chain.graph->Stop();
  chain.graph->DisconnectAll();
  // 64 x 48 into 128 x 48 changes the aspect ratio, so the modes draw different pictures.
  Chain wide(Rgb24(64, 48), Rgb24(128, 48));
  wide.Start();
  ASSERT_EQ(wide.Deliver(5), com::S_OK);
  auto sample = wide.sink->Take();
  ASSERT_TRUE(sample);
  // Same size, new mode 2, set after delivery but before reading; the read draws with mode 2.
  ASSERT_EQ(wide.resize->put_Size(48, 128, 2), com::S_OK);
  EXPECT_TRUE(wide.graph->reconnects.empty());
  const auto letterbox = Expected(wide.input, wide.requested, 5, 2);
  ASSERT_NE(letterbox, Expected(wide.input, wide.requested, 5, 3)) << "the modes must differ here";
  EXPECT_EQ(Read(sample.Get()), letterbox);
}

TEST_F(StavrelStreamingTest, EndOfStreamPassesThrough) {
  EXPECT_EQ(chain.source->DeliverEndOfStream(), com::S_OK);
  EXPECT_EQ(chain.sink->EndOfStreamCount(), 1);
}

TEST_F(StavrelStreamingTest, StopWakesAReceiveWaitingForTheOutputBuffer) {
  ASSERT_EQ(chain.Deliver(1), com::S_OK);
  auto held = chain.sink->Take();
  // The test holds the only output buffer, so this delivery blocks waiting for it.
  auto producer = std::async(std::launch::async, [&] { return chain.Deliver(2); });
  EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout) << "waits for the one buffer";
  auto stopping = std::async(std::launch::async, [&] { return chain.graph->Stop(); });
  ASSERT_EQ(producer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(com::FAILED(producer.get()));
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopping.get(), com::S_OK);
  held.Reset();
  // Once the held output returns, the input it was tied to is freed too.
  EXPECT_EQ(SourceFree(), 1);
}

TEST(StavrelDrawTest, AFailedDrawIsNotTriedAgainAndEveryReaderSeesItsFailure) {
  // The source's buffers are smaller than its frames claim.
  Chain chain(Rgb24(64, 48), Rgb24(96, 72), {}, 100);
  chain.Start();
  ASSERT_EQ(chain.Deliver(1), com::S_OK);
  auto sample = chain.sink->Take();
  ASSERT_TRUE(sample);
  BYTE* bytes = nullptr;
  EXPECT_EQ(sample->GetPointer(&bytes), com::E_FAIL);
  EXPECT_EQ(chain.source->FreeBuffers(), 1) << "the source is let go";
  // A later reader gets the same answer, not a buffer without its picture.
  EXPECT_EQ(sample->GetPointer(&bytes), com::E_FAIL);
  EXPECT_EQ(Peek(sample.Get()), std::vector<uint8_t>(96 * 72 * 3, 0)) << "nothing written";

  // Back from the allocator, the sample starts afresh.
  sample.Reset();
  ASSERT_EQ(chain.Deliver(2), com::S_OK);
  sample = chain.sink->Take();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->GetPointer(&bytes), com::E_FAIL) << "drawn (and failed) for its own frame";
}

TEST(StavrelDrawTest, ASampleReadAfterItsFilterIsGoneFailsWithoutDrawing) {
  const long objectsBefore = CUnknown::ObjectCount();
  auto chain = std::make_unique<Chain>(Rgb24(64, 48), Rgb24(96, 72));
  chain->Start();
  ASSERT_EQ(chain->Deliver(1), com::S_OK);
  auto sample = chain->sink->Take();
  ASSERT_TRUE(sample);
  // Keeps the source alive past the chain so its object count is dropped only after the sample's.
  ComPtr<TestSource> source = chain->source;
  chain.reset();  // stops, disconnects and lets the filter go

  // Only the filter's destructor cuts the samples' way back to it.
  BYTE* bytes = nullptr;
  EXPECT_EQ(sample->GetPointer(&bytes), com::E_POINTER);
  EXPECT_EQ(sample->GetPointer(&bytes), com::E_POINTER) << "and so does every later reader";
  EXPECT_EQ(Peek(sample.Get()), std::vector<uint8_t>(96 * 72 * 3, 0));
  sample.Reset();
  source.Reset();
  EXPECT_EQ(CUnknown::ObjectCount(), objectsBefore) << "the allocator went with its last sample";
}

// The allocator ---------------------------------------------------------------

class ProbeAlloc : public stavrel::StavrelMemAlloc {
 public:
  // Exposes the allocator's protected block to the tests. No owner is given, since these samples
  // are never drawn.
  explicit ProbeAlloc(std::shared_ptr<stavrel::StavrelOwner> owner)
      : StavrelMemAlloc("StavrelMemAlloc", nullptr, nullptr, std::move(owner)) {}
  BYTE* BlockStart() const { return Block(); }
  size_t BlockBytes() const { return BlockSize(); }
};

TEST(StavrelMemAllocTest, SlotsFollowAlignmentAndPrefixAndRecommitKeepsTheSample) {
  struct Case {
    LONG align, prefix;
    size_t slot;
  };
  // With alignment 1 and no prefix, the block is the 230400-byte buffer. With alignment 16 and
  // prefix 8 it is 230416 bytes, and the buffer starts 8 bytes in.
  for (const Case& c : {Case{1, 0, 230400}, Case{16, 8, 230416}}) {
    SCOPED_TRACE(testing::Message() << "align " << c.align << " prefix " << c.prefix);
    ComPtr<ProbeAlloc> allocator(new ProbeAlloc(nullptr));
    ALLOCATOR_PROPERTIES request{1, 230400, c.align, c.prefix}, actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), com::S_OK);
    ASSERT_EQ(allocator->Commit(), com::S_OK);
    EXPECT_EQ(allocator->BlockBytes(), c.slot);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), com::S_OK);
    EXPECT_NE(dynamic_cast<stavrel::PendingSample*>(sample.Get()), nullptr);
    EXPECT_EQ(Address(sample.Get()), allocator->BlockStart() + c.prefix);
    EXPECT_EQ(sample->GetSize(), 230400);
    ComPtr<IMediaSample> more;
    // Only one sample exists, so a no-wait request for a second one times out.
    EXPECT_EQ(allocator->GetBuffer(more.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT)
        << "one sample only";

    IMediaSample* before = sample.Get();
    BYTE* buffer = Address(before);
    sample.Reset();
    // A second Commit is accepted. Decommit and Commit again hand back the same sample object over
    // the same memory.
    ASSERT_EQ(allocator->Commit(), com::S_OK);
    ASSERT_EQ(allocator->Decommit(), com::S_OK);
    ASSERT_EQ(allocator->Commit(), com::S_OK);
    ASSERT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), com::S_OK);
    EXPECT_EQ(sample.Get(), before);
    EXPECT_EQ(Address(sample.Get()), buffer);
  }
}

// A free-standing sample that counts how often its buffer is asked for.
class CountingSample : public CMediaSample {
 public:
  // Wraps the caller's vector, which must outlive the sample. reads is atomic because readers may
  // be other threads.
  explicit CountingSample(std::vector<uint8_t>& bytes)
      : CMediaSample("source", nullptr, nullptr, bytes.data(), static_cast<LONG>(bytes.size())) {}
  HRESULT GetPointer(BYTE** buffer) override {
    reads.fetch_add(1);
    return CMediaSample::GetPointer(buffer);
  }
  std::atomic<int> reads{0};
};

TEST(StavrelMemAllocTest, ReturnDropsThePendingSourceAndAnUnattachedSampleIsLeftAlone) {
  auto filter = NewFilter();
  // Used directly, with no graph or connection.
  ComPtr<IMemAllocator> allocator(filter->OwnAllocator());
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);

  std::vector<uint8_t> bytes(64, 1);
  auto* source = new CountingSample(bytes);
  // A new CMediaSample starts at zero references, so this first AddRef returns 1.
  ASSERT_EQ(source->AddRef(), 1u);
  ComPtr<IMediaSample> output;
  ASSERT_EQ(allocator->GetBuffer(output.GetAddressOf(), nullptr, nullptr, 0), com::S_OK);
  ASSERT_EQ(filter->Transform(source, output.Get()), com::S_OK);
  ASSERT_EQ(filter->Transform(source, output.Get()), com::S_OK) << "a second attach adds nothing";
  // Two of the references are the test's; the third is held by the output sample for the attached
  // source.
  EXPECT_EQ(source->AddRef(), 3u) << "one reference for the output sample";
  source->Release();
  // Releasing the output unread drops that reference without reading the source.
  output.Reset();
  EXPECT_EQ(source->AddRef(), 2u) << "back to what it was before Transform";
  source->Release();
  EXPECT_EQ(source->reads.load(), 0) << "never drawn";

  // The same sample comes back with no source attached, so GetPointer returns the buffer as the
  // test left it.
  ASSERT_EQ(allocator->GetBuffer(output.GetAddressOf(), nullptr, nullptr, 0), com::S_OK);
  std::memset(Address(output.Get()), 0x77, 64);
  EXPECT_EQ(Read(output.Get()), std::vector<uint8_t>(64, 0x77)) << "no source, no draw";
  output.Reset();
  source->Release();
  allocator->Decommit();
}

TEST(StavrelMemAllocTest, TwoReadersAtOnceDrawOnce) {
  auto filter = NewFilter();
  ComPtr<IMemAllocator> allocator(filter->OwnAllocator());
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  std::vector<uint8_t> bytes(64, 1);
  auto* source = new CountingSample(bytes);
  source->AddRef();
  for (int round = 0; round < 200; ++round) {
    ComPtr<IMediaSample> output;
    ASSERT_EQ(allocator->GetBuffer(output.GetAddressOf(), nullptr, nullptr, 0), com::S_OK);
    filter->Transform(source, output.Get());
    // Both threads start GetPointer together, so they race for the draw.
    std::barrier start(2);
    HRESULT results[2] = {com::S_OK, com::S_OK};
    auto reader = [&](int which) {
      start.arrive_and_wait();
      BYTE* b = nullptr;
      results[which] = output->GetPointer(&b);  // the draw fails (nothing connected) but is tried
    };
    std::thread a(reader, 0), b(reader, 1);
    a.join();
    b.join();
    ASSERT_EQ(results[0], com::E_FAIL) << "round " << round;
    ASSERT_EQ(results[1], com::E_FAIL) << "round " << round << ": the failure reaches both readers";
  }
  // 200 rounds and 200 source reads: each round's frame was drawn exactly once.
  EXPECT_EQ(source->reads.load(), 200) << "each frame drawn by exactly one reader";
  source->Release();
  allocator->Decommit();
}

// Two readers of one output sample: the picture is drawn once, and the
// reader that does not draw waits for the draw and gets its result.
TEST(StavrelMemAllocTest, TwoReadersAtOnceBothGetTheFinishedPictureOrTheFailure) {
  struct Case {
    const char* name;
    int sourceBufferSize;  // 0: as large as a frame; 100: too small, the draw fails
  };
  for (const Case& c : {Case{"drawn", 0}, Case{"draw fails", 100}}) {
    SCOPED_TRACE(c.name);
    Chain chain(Rgb24(64, 48), Rgb24(96, 72), {}, c.sourceBufferSize);
    chain.Start();
    for (int round = 0; round < 200; ++round) {
      ASSERT_EQ(chain.Deliver(round % 4), com::S_OK);
      auto output = chain.sink->Take();
      ASSERT_TRUE(output);
      const auto expected = Expected(chain.input, chain.requested, round % 4, 3);
      std::barrier start(2);
      HRESULT results[2] = {};
      std::vector<uint8_t> seen[2];
      auto reader = [&](int which) {
        start.arrive_and_wait();
        BYTE* bytes = nullptr;
        results[which] = output->GetPointer(&bytes);
        // Copies the picture only when the read succeeded.
        if (results[which] == com::S_OK) seen[which].assign(bytes, bytes + expected.size());
      };
      std::thread a(reader, 0), b(reader, 1);
      a.join();
      b.join();
      for (int which : {0, 1}) {
        if (c.sourceBufferSize == 0) {
          ASSERT_EQ(results[which], com::S_OK) << "round " << round << " reader " << which;
          ASSERT_EQ(seen[which], expected)
              << "round " << round << " reader " << which << " saw an unfinished picture";
        } else {
          ASSERT_EQ(results[which], com::E_FAIL) << "round " << round << " reader " << which;
        }
      }
    }
  }
}

// A free-standing input sample whose buffer is handed out only when the test
// opens its gate: it holds a draw in the middle.
class GatedSample : public CMediaSample {
 public:
  GatedSample(std::vector<uint8_t>& bytes, HRESULT answer)
      : CMediaSample("source", nullptr, nullptr, bytes.data(), static_cast<LONG>(bytes.size())), answer_(answer) {}
  HRESULT GetPointer(BYTE** buffer) override {
    // entered and gate are one-shot promises, so each sample serves a single draw.
    entered.set_value();
    gate.get_future().wait();
    if (com::FAILED(answer_)) return answer_;
    return CMediaSample::GetPointer(buffer);
  }
  std::promise<void> entered;
  std::promise<void> gate;

 private:
  const HRESULT answer_;
};

TEST(StavrelMemAllocTest, ASecondReaderWaitsForTheDrawInProgress) {
  struct Case {
    const char* name;
    HRESULT sourceAnswer;  // what the input sample answers when the draw reads it
    HRESULT result;        // what both readers get
  };
  for (const Case& c : {Case{"drawn", com::S_OK, com::S_OK}, Case{"draw fails", com::E_FAIL, com::E_FAIL}}) {
    SCOPED_TRACE(c.name);
    Chain chain(Rgb24(64, 48), Rgb24(96, 72));
    chain.Start();
    // The buffer holds a full 64 x 48 frame, so the draw succeeds once the gate opens, unless
    // answer fails.
    std::vector<uint8_t> bytes(64 * 48 * 3);
    Pattern(bytes.data(), static_cast<long>(bytes.size()), 7);
    auto* source = new GatedSample(bytes, c.sourceAnswer);
    source->AddRef();
    ComPtr<IMediaSample> output;
    // Takes the one output buffer straight from the allocator and attaches the gated source to it.
    ASSERT_EQ(chain.filter->OwnAllocator()->GetBuffer(output.GetAddressOf(), nullptr, nullptr, 0), com::S_OK);
    ASSERT_EQ(chain.filter->Transform(source, output.Get()), com::S_OK);
    const size_t size = 96 * 72 * 3;

    auto read = [&] {
      BYTE* buffer = nullptr;
      const HRESULT hr = output->GetPointer(&buffer);
      std::vector<uint8_t> picture;
      if (hr == com::S_OK) picture.assign(buffer, buffer + size);
      return std::make_pair(hr, picture);
    };
    auto first = std::async(std::launch::async, read);
    // The first reader is now inside the draw, stopped at the gate.
    ASSERT_EQ(source->entered.get_future().wait_for(10s), std::future_status::ready) << "the first reader draws";
    auto second = std::async(std::launch::async, read);
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "the second reader waits for the draw";
    // Opens the gate, and the draw goes on to finish or fail.
    source->gate.set_value();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    const auto [firstResult, firstPicture] = first.get();
    const auto [secondResult, secondPicture] = second.get();
    EXPECT_EQ(firstResult, c.result);
    EXPECT_EQ(secondResult, c.result);
    if (c.result == com::S_OK) {
      const auto expected = Expected(chain.input, chain.requested, 7, 3);
      EXPECT_EQ(firstPicture, expected);
      EXPECT_EQ(secondPicture, expected) << "the second reader sees the finished picture";
    }
    output.Reset();
    source->Release();
  }
}

// Several threads at once: the streaming thread delivers, another thread
// reads (or skips) each output frame, a third changes the stretch mode.
TEST(StavrelConcurrencyTest, FramesReadOnAnotherThreadWhileTheModeChanges) {
  // Equal aspect ratios: every mode draws the same picture.
  Chain chain(Rgb24(64, 48), Rgb24(96, 72));
  chain.Start();
  constexpr int kFrames = 300;
  std::atomic<bool> done{false};
  int mismatches = 0;
  int drawn = 0;

  std::thread consumer([&] {
    std::vector<std::vector<uint8_t>> expected;
    // Since 64 x 48 and 96 x 72 are both 4:3, the mode 0 picture fits every mode the other thread
    // sets.
    for (int seed = 0; seed < 4; ++seed) expected.push_back(Expected(chain.input, chain.requested, seed, 0));
    for (int i = 0; i < kFrames; ++i) {
      auto sample = chain.sink->Take();
      if (!sample) break;
      REFERENCE_TIME start = 0, end = 0;
      sample->GetTime(&start, &end);
      // Every third frame goes back unread: start values 0, 3, ..., 297, which is 100 of the 300.
      if (start % 3 == 0) continue;  // released unread
      // Delivery used seed i % 4 with start = i, so start % 4 picks the expected picture.
      if (Read(sample.Get()) != expected[start % 4]) ++mismatches;
      ++drawn;
    }
  });
  std::thread modes([&] {
    // Stretch, both aspect-preserving modes and an unknown one (drawn as stretch).
    const LONG kModes[] = {0, 2, 3, 7};
    for (int i = 0; !done.load(); ++i) {
      // Height 72 and width 96 equal the current size, so only the mode changes and no reconnect
      // is asked for.
      chain.resize->put_Size(72, 96, kModes[i % 4]);
      std::this_thread::yield();
    }
  });
  int delivered = 0;
  for (int i = 0; i < kFrames; ++i) {
    Frame frame;
    frame.start = i;
    frame.end = i + 1;
    if (chain.source->Deliver([i](uint8_t* b, long n) { Pattern(b, n, i % 4); }, frame) == com::S_OK) {
      ++delivered;
    }
  }
  consumer.join();
  done = true;
  modes.join();
  EXPECT_EQ(delivered, kFrames);
  EXPECT_EQ(mismatches, 0);
  // (300 + 2) / 3 = 100 frames skipped, leaving 200 drawn.
  EXPECT_EQ(drawn, kFrames - (kFrames + 2) / 3);
  EXPECT_TRUE(chain.graph->reconnects.empty());
}

}  // namespace
