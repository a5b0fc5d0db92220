// The filter graph with test sources and renderers: names, connections
// (direct, through the colour converter, reconnection), running to the end,
// events, seeking while streaming, stopping in the middle; and the sample
// grabber between them.
#include <cstring>

#include "media_fixture.h"
#include "media_sources.h"
#include "platform/filters/media_type.h"

namespace media_test {
namespace {

using namespace dshow;
using com::ComPtr;

// Each test gets a fresh graph plus its control, event and seeking interfaces, all queried from
// that same graph object.
class FilterGraphTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    graph->QueryInterface(IID_PPV_ARGS(&seeking));
  }
  void TearDown() override {
    // The graph is stopped before the references are dropped, so running source threads are
    // joined. The interfaces are released before the graph itself.
    if (control) control->Stop();
    seeking.Reset();
    events.Reset();
    control.Reset();
    graph.Reset();
    MediaTest::TearDown();
  }

  // QueryFilterInfo adds a reference to the graph it reports, so that reference is released here.
  std::u16string NameOf(IBaseFilter* filter) {
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IMediaSeeking> seeking;
};

TEST_F(FilterGraphTest, NamesFiltersUniquelyAndFindsAndRemovesThem) {
  auto first = TestRenderer::Create(MEDIATYPE_Video);
  auto second = TestRenderer::Create(MEDIATYPE_Video);
  auto third = TestRenderer::Create(MEDIATYPE_Video);
  EXPECT_EQ(graph->AddFilter(first.Get(), u"Renderer"), com::S_OK);
  // A repeated name gets VFW_S_DUPLICATE_NAME, which is a success code, and the filter is stored
  // under the name with " 0001" appended (checked at 244).
  EXPECT_EQ(graph->AddFilter(second.Get(), u"Renderer"), VFW_S_DUPLICATE_NAME);
  // A null name is accepted; the graph picks a name itself.
  EXPECT_EQ(graph->AddFilter(third.Get(), nullptr), com::S_OK);
  // A filter already in the graph is refused whatever name it is offered under.
  EXPECT_EQ(graph->AddFilter(first.Get(), u"Again"), com::E_INVALIDARG) << "a filter joins once";
  EXPECT_EQ(NameOf(first.Get()), u"Renderer");
  EXPECT_EQ(NameOf(second.Get()), u"Renderer 0001");

  ComPtr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(u"Renderer 0001", found.GetAddressOf()), com::S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(second.Get()));
  // ReleaseAndGetAddressOf drops the earlier reference held in found before the call reuses it.
  EXPECT_EQ(graph->FindFilterByName(u"renderer", found.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND)
      << "names compare exactly";

  auto source = PushSource::MovingStrip(32, 24, 1);
  graph->AddFilter(source.Get(), u"Source");
  ASSERT_EQ(graph->ConnectDirect(source->Output(), first->Input(), nullptr), com::S_OK);
  EXPECT_EQ(graph->RemoveFilter(first.Get()), com::S_OK);
  // Once removed, the filter is no longer found: VFW_E_NOT_IN_GRAPH.
  EXPECT_EQ(graph->RemoveFilter(first.Get()), VFW_E_NOT_IN_GRAPH);
  ComPtr<IPin> other;
  EXPECT_EQ(source->Output()->ConnectedTo(other.GetAddressOf()), VFW_E_NOT_CONNECTED)
      << "removing a filter breaks its connections at both ends";
  FILTER_INFO info{};
  first->QueryFilterInfo(&info);
  // The removed filter no longer points back to the graph.
  EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(FilterGraphTest, RunsToTheEndOfEveryRendererAndReportsOneCompletion) {
  auto video = PushSource::MovingStrip(32, 24, 10);
  auto audio = PushSource::Tone(8000, 1, 0.5);
  auto videoRenderer = TestRenderer::Create(MEDIATYPE_Video);
  auto audioRenderer = TestRenderer::Create(MEDIATYPE_Audio);
  for (auto [filter, name] : {std::pair<IBaseFilter*, LPCWSTR>{video.Get(), u"Video"}, {audio.Get(), u"Audio"},
                              {videoRenderer.Get(), u"VideoOut"}, {audioRenderer.Get(), u"AudioOut"}}) {
    ASSERT_TRUE(com::SUCCEEDED(graph->AddFilter(filter, name)));
  }
  ASSERT_EQ(graph->Connect(video->Output(), videoRenderer->Input()), com::S_OK);
  ASSERT_EQ(graph->Connect(audio->Output(), audioRenderer->Input()), com::S_OK);
  // Holds the audio source partway through, so the audio renderer cannot finish until Unhold.
  audio->HoldBefore(2);

  LONG code = -1;
  // While stopped, WaitForCompletion fails at once with VFW_E_WRONG_STATE and sets the code to 0.
  EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE) << "stopped";
  EXPECT_EQ(code, 0);
  ASSERT_EQ(control->Run(), com::S_OK);
  FILTER_STATE state;
  EXPECT_EQ(control->GetState(0, &state), com::S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_TRUE(audio->WaitUntilHeld());
  // The video renderer may be done; the audio one is not.
  EXPECT_EQ(events->WaitForCompletion(50, &code), com::E_ABORT);
  EXPECT_EQ(code, 0);
  audio->Unhold();
  EXPECT_EQ(WaitForEnd(events.Get()), EC_COMPLETE);
  EXPECT_EQ(videoRenderer->Received(), 10);
  // Half a second of tone arrives as 5 samples.
  EXPECT_EQ(audioRenderer->Received(), 5);
  EXPECT_EQ(videoRenderer->EndOfStreams(), 1);

  LONG_PTR p1 = 0, p2 = 0;
  // The EC_COMPLETE that WaitForEnd saw is still in the queue, and it is the only event there.
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), com::S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Parameters of every fetched event are freed this way.
  events->FreeEventParams(code, p1, p2);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), com::E_ABORT) << "one completion for the whole graph";

  // A second run starts afresh.
  ASSERT_EQ(control->Stop(), com::S_OK);
  // The renderer's counts run on across runs: 10 from the first run plus 10 now gives 20.
  EXPECT_EQ(RunToEnd(graph.Get()), EC_COMPLETE);
  EXPECT_EQ(videoRenderer->Received(), 20);
}

TEST_F(FilterGraphTest, AnErrorEndsTheWaitAtOnceWithItsText) {
  auto video = PushSource::MovingStrip(32, 24, 50);
  auto failing = TestRenderer::Create(MEDIATYPE_Video);
  auto audio = PushSource::Tone(8000, 1, 1.0);
  auto audioRenderer = TestRenderer::Create(MEDIATYPE_Audio);
  // This renderer refuses its third sample, which makes the graph post an error event.
  failing->FailAt(3);
  // With audio held, completion cannot arrive first; only the error can end RunToEnd's wait.
  audio->HoldBefore(1);  // this renderer never completes before the error
  graph->AddFilter(video.Get(), u"Video");
  graph->AddFilter(failing.Get(), u"Out");
  graph->AddFilter(audio.Get(), u"Audio");
  graph->AddFilter(audioRenderer.Get(), u"AudioOut");
  ASSERT_EQ(graph->Connect(video->Output(), failing->Input()), com::S_OK);
  ASSERT_EQ(graph->Connect(audio->Output(), audioRenderer->Input()), com::S_OK);

  EXPECT_EQ(RunToEnd(graph.Get()), EC_ERRORABORTEX);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 1000), com::S_OK);
  EXPECT_EQ(code, EC_ERRORABORTEX);
  // p1 carries the failing HRESULT and p2 a BSTR with the error text; FreeEventParams releases
  // both.
  EXPECT_EQ(static_cast<HRESULT>(p1), com::E_FAIL);
  ASSERT_NE(p2, 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<BSTR>(p2)), u"The test renderer refused a sample");
  events->FreeEventParams(code, p1, p2);
  ASSERT_EQ(control->Stop(), com::S_OK);
  // Stop joins the held audio source's thread as well.
  EXPECT_FALSE(audio->ThreadRunning());
  // Read once the stop has joined the source's thread: the event can be
  // posted before that thread has taken the refusal in.
  EXPECT_EQ(video->Failure(), com::E_FAIL) << "the refusal reaches the source, which stops delivering";
}

TEST_F(FilterGraphTest, SeekingAnswersFromTheSourcesWhileTheyStream) {
  DWORD capabilities = 0;
  // With no sources in the graph, seeking has nothing to answer from.
  EXPECT_EQ(seeking->GetCapabilities(&capabilities), com::E_NOTIMPL) << "no source yet";

  // 60 frames at 30000/1001 frames per second: 60 * 1001 / 30000 = 2.002 s.
  auto video = PushSource::MovingStrip(32, 24, 60);  // 2.002 s
  auto audio = PushSource::Tone(8000, 1, 3.0);       // 3 s
  auto videoRenderer = TestRenderer::Create(MEDIATYPE_Video);
  auto audioRenderer = TestRenderer::Create(MEDIATYPE_Audio);
  graph->AddFilter(video.Get(), u"Video");
  graph->AddFilter(audio.Get(), u"Audio");
  graph->AddFilter(videoRenderer.Get(), u"VideoOut");
  graph->AddFilter(audioRenderer.Get(), u"AudioOut");
  graph->Connect(video->Output(), videoRenderer->Input());
  graph->Connect(audio->Output(), audioRenderer->Input());

  ASSERT_EQ(seeking->GetCapabilities(&capabilities), com::S_OK);
  // The sources report their position and duration but offer no seeking.
  EXPECT_EQ(capabilities, AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration);
  LONGLONG duration = 0, position = -1;
  ASSERT_EQ(seeking->GetDuration(&duration), com::S_OK);
  // 30000000 units of 100 ns is 3 s: the audio tone outlasts the 2.002 s of video.
  EXPECT_EQ(duration, 30000000) << "the longest source";
  ASSERT_EQ(seeking->GetCurrentPosition(&position), com::S_OK);
  EXPECT_EQ(position, 0);

  video->HoldBefore(30);
  audio->HoldBefore(10);
  ASSERT_EQ(control->Run(), com::S_OK);
  ASSERT_TRUE(video->WaitUntilHeld());
  ASSERT_TRUE(audio->WaitUntilHeld());
  ASSERT_EQ(seeking->GetCurrentPosition(&position), com::S_OK);
  // Position is the least position among sources still streaming. Audio held before 10 samples is
  // at 1 s, video held before 30 frames is at 1.001 s, so the answer is 10000000.
  EXPECT_EQ(position, 10000000) << "the source furthest behind: audio at 1 s, video at 30 frames";

  audio->Unhold();  // audio runs to its end; video is still held at 1.001 s
  while (audio->ThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(seeking->GetCurrentPosition(&position), com::S_OK);
  // 30 * 10000000 * 1001 / 30000 = 10010000, which is video's 1.001 s now that audio no longer
  // counts.
  EXPECT_EQ(position, 30 * 10000000LL * 1001 / 30000) << "an ended source no longer holds the position back";

  video->Unhold();
  EXPECT_EQ(WaitForEnd(events.Get()), EC_COMPLETE);
  ASSERT_EQ(seeking->GetCurrentPosition(&position), com::S_OK);
  // Once everything has ended, the position equals the 3 s duration.
  EXPECT_EQ(position, duration);
}

TEST_F(FilterGraphTest, StopInTheMiddleJoinsTheThreadsAndReleasesEverySample) {
  auto video = PushSource::MovingStrip(64, 48, 1000);
  // The sample grabber sits between the source and the renderer.
  auto grabber = Create<IBaseFilter>(CLSID_SampleGrabber);
  auto renderer = TestRenderer::Create(MEDIATYPE_Video);
  graph->AddFilter(video.Get(), u"Video");
  graph->AddFilter(grabber.Get(), u"Grabber");
  graph->AddFilter(renderer.Get(), u"Out");
  ASSERT_EQ(graph->Connect(video->Output(), Pin(grabber.Get(), PINDIR_INPUT).Get()), com::S_OK);
  ASSERT_EQ(graph->Connect(Pin(grabber.Get(), PINDIR_OUTPUT).Get(), renderer->Input()), com::S_OK);
  video->HoldBefore(100);
  ASSERT_EQ(control->Run(), com::S_OK);
  ASSERT_TRUE(video->WaitUntilHeld());
  ASSERT_EQ(control->Stop(), com::S_OK);
  EXPECT_FALSE(video->ThreadRunning());
  // Exactly 100 samples went out before the hold, and none after the stop.
  EXPECT_EQ(video->Delivered(), 100);
  LONG code = 0;
  // After a stop, waiting for completion is again the wrong state.
  EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);

  // Every sample is back: the allocator in use has all its buffers free.
  ComPtr<IMemInputPin> input;
  renderer->Input()->QueryInterface(IID_PPV_ARGS(&input));
  ComPtr<IMemAllocator> allocator;
  // The allocator agreed at the renderer's input; every sample in this chain comes from it.
  ASSERT_EQ(input->GetAllocator(allocator.GetAddressOf()), com::S_OK);
  ComPtr<IMemAllocatorCallbackTemp> counts;
  allocator->QueryInterface(IID_PPV_ARGS(&counts));
  ALLOCATOR_PROPERTIES properties{};
  allocator->GetProperties(&properties);
  LONG free = -1;
  counts->GetFreeCount(&free);
  // A free count equal to cBuffers means no sample is still held anywhere after the stop.
  EXPECT_EQ(free, properties.cBuffers);
}

TEST_F(FilterGraphTest, AGraphReleasedWhileRunningStopsItsFiltersFirst) {
  auto video = PushSource::MovingStrip(64, 48, 1000);
  auto renderer = TestRenderer::Create(MEDIATYPE_Video);
  graph->AddFilter(video.Get(), u"Video");
  graph->AddFilter(renderer.Get(), u"Out");
  ASSERT_EQ(graph->Connect(video->Output(), renderer->Input()), com::S_OK);
  video->HoldBefore(10);
  ASSERT_EQ(control->Run(), com::S_OK);
  ASSERT_TRUE(video->WaitUntilHeld());
  // Dropping every interface releases the graph's last reference while it is running. Its teardown
  // must stop the filters and join the source thread, which 424–428 check.
  seeking.Reset();
  events.Reset();
  control.Reset();
  graph.Reset();
  EXPECT_FALSE(video->ThreadRunning());
  EXPECT_TRUE(video->IsStopped());
  FILTER_INFO info{};
  renderer->QueryFilterInfo(&info);
  EXPECT_EQ(info.pGraph, nullptr) << "the filters were let go";
}

TEST_F(FilterGraphTest, ConnectPutsTheColourConverterBetweenPinsThatDisagree) {
  auto source = PushSource::MovingStrip(16, 8, 3);
  auto rgb32Only = TestRenderer::Create(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  graph->AddFilter(source.Get(), u"Source");
  graph->AddFilter(rgb32Only.Get(), u"Out");
  // The source offers only its RGB24 type and this renderer takes only RGB32, so a direct
  // connection is refused.
  EXPECT_NE(graph->ConnectDirect(source->Output(), rgb32Only->Input(), nullptr), com::S_OK);
  // Connect succeeds by inserting the colour converter, which the graph names "Color Space
  // Converter".
  ASSERT_EQ(graph->Connect(source->Output(), rgb32Only->Input()), com::S_OK);

  ComPtr<IBaseFilter> converter;
  ASSERT_EQ(graph->FindFilterByName(u"Color Space Converter", converter.GetAddressOf()), com::S_OK);
  CLSID clsid{};
  converter->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_Colour);
  const CMediaType connected = rgb32Only->Connection();
  ASSERT_NE(connected.Video(), nullptr);
  EXPECT_EQ(connected.Video()->bmiHeader.biWidth, 16);
  // The converter keeps the 16x8 picture size.
  EXPECT_EQ(connected.Video()->bmiHeader.biHeight, 8);

  ASSERT_EQ(RunToEnd(graph.Get()), EC_COMPLETE);
  EXPECT_EQ(rgb32Only->Received(), 3);
  // Frame 0: the first row in the buffer of the source's picture, its
  // pixel 5 blue-green-red as the source drew it, now with a fourth byte.
  const std::vector<uint8_t> bytes = rgb32Only->FirstBytes();
  // 16 * 8 pixels at 4 bytes each is 512 bytes.
  ASSERT_EQ(bytes.size(), 16u * 8 * 4);
  // Byte 20 is pixel 5's blue: 5 * 255 / 15 = 85. Green is 0, red is 60, and the fourth byte of
  // each pixel is the added one.
  EXPECT_EQ(bytes[4 * 5 + 0], 5 * 255 / 15);
  EXPECT_EQ(bytes[4 * 5 + 1], 0);
  EXPECT_EQ(bytes[4 * 5 + 2], 60);
}

TEST_F(FilterGraphTest, ConnectTakesOutWhatItAddedWhenNothingHelps) {
  auto audio = PushSource::Tone(8000, 1, 0.1);
  auto video = TestRenderer::Create(MEDIATYPE_Video);
  graph->AddFilter(audio.Get(), u"Audio");
  graph->AddFilter(video.Get(), u"Video");
  // No filter can turn audio into video, so the connection fails.
  EXPECT_TRUE(com::FAILED(graph->Connect(audio->Output(), video->Input())));
  ComPtr<IBaseFilter> converter;
  // The converter that Connect tried was taken out again, and the source is left unconnected.
  EXPECT_EQ(graph->FindFilterByName(u"Color Space Converter", converter.GetAddressOf()), VFW_E_NOT_FOUND);
  ComPtr<IPin> other;
  EXPECT_EQ(audio->Output()->ConnectedTo(other.GetAddressOf()), VFW_E_NOT_CONNECTED);
  // An input pin given first is refused with VFW_E_INVALID_DIRECTION.
  EXPECT_EQ(graph->Connect(video->Input(), audio->Output()), VFW_E_INVALID_DIRECTION);
}

TEST_F(FilterGraphTest, ReconnectRemakesAConnectionAtOnceWhenStoppedElseAfterTheStop) {
  auto source = PushSource::MovingStrip(16, 8, 200);
  auto renderer = TestRenderer::Create(MEDIATYPE_Video);
  graph->AddFilter(source.Get(), u"Source");
  graph->AddFilter(renderer.Get(), u"Out");
  ASSERT_EQ(graph->Connect(source->Output(), renderer->Input()), com::S_OK);
  // In a stopped graph the reconnection happens at once, between the same two pins.
  ASSERT_EQ(graph->Reconnect(source->Output()), com::S_OK);
  ComPtr<IPin> other;
  ASSERT_EQ(source->Output()->ConnectedTo(other.GetAddressOf()), com::S_OK);
  EXPECT_EQ(other.Get(), renderer->Input());

  source->HoldBefore(5);
  ASSERT_EQ(control->Run(), com::S_OK);
  ASSERT_TRUE(source->WaitUntilHeld());
  // While running, Reconnect reports success but only defers the work; the old connection still
  // stands (488).
  EXPECT_EQ(graph->Reconnect(renderer->Input()), com::S_OK) << "deferred while running";
  ASSERT_EQ(source->Output()->ConnectedTo(other.ReleaseAndGetAddressOf()), com::S_OK);
  ASSERT_EQ(control->Stop(), com::S_OK);
  ASSERT_EQ(renderer->Input()->ConnectedTo(other.ReleaseAndGetAddressOf()), com::S_OK);
  // After the stop, the renderer's input is connected to the source output again.
  EXPECT_EQ(other.Get(), source->Output());
  source->Unhold();
  // The source is released from its hold, and the remade connection carries the rest of the stream
  // to completion.
  EXPECT_EQ(RunToEnd(graph.Get()), EC_COMPLETE) << "the remade connection streams";
}

// The grabber ---------------------------------------------------------------

CMediaType Restriction(const GUID& major, const GUID& subtype) {
  // Only the major type and subtype are set. A GUID_NULL subtype lets any subtype through, as the
  // audio case shows.
  CMediaType type;
  type.majortype = major;
  type.subtype = subtype;
  return type;
}

TEST_F(FilterGraphTest, GrabberLetsOnlyItsMediaTypeThrough) {
  struct Case {
    const char* what;
    GUID major;
    GUID subtype;
    bool video;  // the source
    bool connects;
  };
  const Case cases[] = {
      {"video grabber, RGB24 video", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, true, true},
      {"video grabber, audio", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, false, false},
      {"RGB32 grabber, RGB24 video", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, true, false},
      {"audio grabber, any subtype", MEDIATYPE_Audio, GUID_NULL, false, true},
      {"audio grabber, video", MEDIATYPE_Audio, GUID_NULL, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto grabberFilter = Create<IBaseFilter>(CLSID_SampleGrabber);
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(grabberFilter->QueryInterface(IID_PPV_ARGS(&grabber)), com::S_OK);
    const CMediaType restriction = Restriction(c.major, c.subtype);
    ASSERT_EQ(grabber->SetMediaType(&restriction), com::S_OK);
    // A one-frame 16x8 RGB24 strip for the video cases, a short tone otherwise.
    ComPtr<PushSource> source = c.video ? PushSource::MovingStrip(16, 8, 1) : PushSource::Tone(8000, 1, 0.1);
    graph->AddFilter(source.Get(), u"Source");
    graph->AddFilter(grabberFilter.Get(), u"Grabber");
    const HRESULT hr = graph->ConnectDirect(source->Output(), Pin(grabberFilter.Get(), PINDIR_INPUT).Get(), nullptr);
    EXPECT_EQ(com::SUCCEEDED(hr), c.connects);
    AM_MEDIA_TYPE connected{};
    // A refused connection leaves the grabber reporting VFW_E_NOT_CONNECTED.
    EXPECT_EQ(grabber->GetConnectedMediaType(&connected), c.connects ? com::S_OK : VFW_E_NOT_CONNECTED);
    if (c.connects) {
      EXPECT_EQ(connected.majortype, c.major);
    }
    FreeMediaType(connected);
    // Both filters are removed on every pass, so each case starts with an empty graph and unused
    // names.
    graph->RemoveFilter(grabberFilter.Get());
    graph->RemoveFilter(source.Get());
  }
}

TEST_F(FilterGraphTest, GrabberPassesTheVerySameSamplesOnTheNeighboursAllocator) {
  auto source = PushSource::MovingStrip(16, 8, 20);
  auto grabberFilter = Create<IBaseFilter>(CLSID_SampleGrabber);
  auto renderer = TestRenderer::Create(MEDIATYPE_Video);
  ComPtr<ISampleGrabber> grabber;
  grabberFilter->QueryInterface(IID_PPV_ARGS(&grabber));
  const CMediaType restriction = Restriction(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  grabber->SetMediaType(&restriction);
  graph->AddFilter(source.Get(), u"Source");
  graph->AddFilter(grabberFilter.Get(), u"VideoGrabber");
  graph->AddFilter(renderer.Get(), u"Out");
  // The output pin cannot connect before the input: its type follows the input connection.
  EXPECT_TRUE(com::FAILED(graph->Connect(Pin(grabberFilter.Get(), PINDIR_OUTPUT).Get(), renderer->Input())))
      << "the output follows the input";
  ASSERT_EQ(graph->Connect(source->Output(), Pin(grabberFilter.Get(), PINDIR_INPUT).Get()), com::S_OK);
  ASSERT_EQ(graph->Connect(Pin(grabberFilter.Get(), PINDIR_OUTPUT).Get(), renderer->Input()), com::S_OK);
  // The renderer receives exactly the 16x8 RGB24 type from the source.
  EXPECT_TRUE(IsEqualMediaType(renderer->Connection(), Rgb24Type(16, 8)));

  ASSERT_EQ(RunToEnd(graph.Get()), EC_COMPLETE);
  EXPECT_EQ(renderer->Received(), 20);
  // The renderer saw the same sample objects the source delivered; the grabber passes them on
  // without copying.
  EXPECT_EQ(renderer->SeenSamples(), source->DeliveredSamples()) << "no copies";
}

}  // namespace
}  // namespace media_test
