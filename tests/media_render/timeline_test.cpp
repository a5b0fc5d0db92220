// The timeline model read back through its own interfaces, as the render
// engine and the composition tests read it.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/filters/guids.h"
#include "platform/filters/media_type.h"
#include "platform/media/guids.h"
#include "platform/media/media_classes.h"
#include "platform/media/render_plan.h"
#include "render_harness.h"

namespace {

using namespace dshow;
using com::ComPtr;

// Queries for T and returns an empty pointer when the node does not support it; the tests turn
// that into a bool to check which interfaces a node answers.
template <class T>
ComPtr<T> As(IUnknown* object) {
  ComPtr<T> out;
  object->QueryInterface(T::kIid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// Each test gets a fresh timeline, created through COM after the filter and media classes have
// been registered.
class TimelineTest : public testing::Test {
 protected:
  void SetUp() override {
    com::CoInitialize();
    RegisterFilterClasses();
    RegisterMediaClasses();
    // A failing ASSERT in SetUp skips the test body, so no test runs with a null timeline_.
    ASSERT_EQ(com::CoCreateInstance(CLSID_AMTimeline, nullptr, com::CLSCTX_INPROC_SERVER, IAMTimeline::kIid,
                                    reinterpret_cast<void**>(timeline_.GetAddressOf())),
              com::S_OK);
  }
  // The timeline is released before CoUninitialize, so its teardown still runs while COM is
  // initialized.
  void TearDown() override {
    timeline_.Reset();
    com::CoUninitialize();
  }

  // Uses EXPECT rather than ASSERT because a fatal assertion can only be used in a function
  // returning void; on failure the returned node is empty.
  ComPtr<IAMTimelineObj> Node(TIMELINE_MAJOR_TYPE kind) {
    ComPtr<IAMTimelineObj> node;
    EXPECT_EQ(timeline_->CreateEmptyNode(node.GetAddressOf(), kind), com::S_OK);
    return node;
  }

  ComPtr<IAMTimeline> timeline_;
};

// The table lists which of the five interfaces each kind must answer: a group is also a composite,
// a track is also transable, and a transition answers none of them.
TEST_F(TimelineTest, EachKindAnswersItsInterfaces) {
  struct Case {
    TIMELINE_MAJOR_TYPE kind;
    bool group, comp, track, transable, source;
  };
  const Case cases[] = {
      {TIMELINE_MAJOR_TYPE_GROUP, true, true, false, false, false},
      {TIMELINE_MAJOR_TYPE_COMPOSITE, false, true, false, false, false},
      {TIMELINE_MAJOR_TYPE_TRACK, false, false, true, true, false},
      {TIMELINE_MAJOR_TYPE_SOURCE, false, false, false, false, true},
      {TIMELINE_MAJOR_TYPE_TRANSITION, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Names the kind in failure messages, since one loop checks every case.
    SCOPED_TRACE(static_cast<int>(c.kind));
    auto node = Node(c.kind);
    TIMELINE_MAJOR_TYPE kind{};
    EXPECT_EQ(node->GetTimelineType(&kind), com::S_OK);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(static_cast<bool>(As<IAMTimelineGroup>(node.Get())), c.group);
    EXPECT_EQ(static_cast<bool>(As<IAMTimelineComp>(node.Get())), c.comp);
    EXPECT_EQ(static_cast<bool>(As<IAMTimelineTrack>(node.Get())), c.track);
    EXPECT_EQ(static_cast<bool>(As<IAMTimelineTransable>(node.Get())), c.transable);
    EXPECT_EQ(static_cast<bool>(As<IAMTimelineSrc>(node.Get())), c.source);
  }
  ComPtr<IAMTimelineObj> none;
  // A kind value that CreateEmptyNode does not accept is rejected.
  EXPECT_EQ(timeline_->CreateEmptyNode(none.GetAddressOf(), static_cast<TIMELINE_MAJOR_TYPE>(3)), com::E_INVALIDARG);
}

// The group must keep its own deep copy of the type: after SetMediaType, the caller's format block
// is altered and then freed by Clear, yet GetMediaType still reports 640x480.
TEST_F(TimelineTest, AGroupKeepsItsOwnCopyOfTheMediaTypeAndFormat) {
  auto group = Node(TIMELINE_MAJOR_TYPE_GROUP);
  auto g = As<IAMTimelineGroup>(group.Get());
  AM_MEDIA_TYPE unset{};
  // Before any type is set, GetMediaType fails.
  EXPECT_TRUE(com::FAILED(g->GetMediaType(&unset))) << "no type yet";
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.formattype = FORMAT_VideoInfo;
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  info->bmiHeader.biWidth = 640;
  info->bmiHeader.biHeight = 480;
  ASSERT_EQ(g->SetMediaType(&type), com::S_OK);
  info->bmiHeader.biWidth = 1;  // the caller's block changes (or is freed) afterwards
  type.Clear();

  AM_MEDIA_TYPE back{};
  ASSERT_EQ(g->GetMediaType(&back), com::S_OK);
  ASSERT_EQ(back.cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(VideoInfo(back)->bmiHeader.biWidth, 640);
  EXPECT_EQ(VideoInfo(back)->bmiHeader.biHeight, 480);
  // GetMediaType hands back a format block that the caller must free.
  FreeMediaType(back);

  // A group takes only a type it can render, and MEDIATYPE_Stream is refused.
  CMediaType text;
  text.majortype = MEDIATYPE_Stream;
  EXPECT_EQ(g->SetMediaType(&text), VFW_E_INVALIDMEDIATYPE);

  // Until SetOutputFPS is called the group reports the timeline's default of 15; a rate of zero is
  // rejected.
  double fps = 0;
  ASSERT_EQ(g->GetOutputFPS(&fps), com::S_OK);
  EXPECT_EQ(fps, 15.0) << "the timeline's default until set";
  EXPECT_EQ(g->SetOutputFPS(29.97), com::S_OK);
  g->GetOutputFPS(&fps);
  EXPECT_EQ(fps, 29.97);
  EXPECT_EQ(g->SetOutputFPS(0), com::E_INVALIDARG);
  BOOL preview = FALSE;
  EXPECT_EQ(g->SetPreviewMode(TRUE), com::S_OK);
  g->GetPreviewMode(&preview);
  EXPECT_EQ(preview, TRUE);
}

// A group may be added once. For tracks, -1 appends and 0 inserts before the current first one, so
// the read-back order is `first` followed by tracks 0 to 2; placing the same track again fails.
TEST_F(TimelineTest, TracksAppendInOrderAndSourcesAndTransitionsReadBackByStart) {
  auto group = Node(TIMELINE_MAJOR_TYPE_GROUP);
  ASSERT_EQ(timeline_->AddGroup(group.Get()), com::S_OK);
  EXPECT_EQ(timeline_->AddGroup(group.Get()), com::E_INVALIDARG) << "added once";
  auto comp = As<IAMTimelineComp>(group.Get());
  std::vector<ComPtr<IAMTimelineObj>> tracks;
  for (int i = 0; i < 3; ++i) {
    tracks.push_back(Node(TIMELINE_MAJOR_TYPE_TRACK));
    ASSERT_EQ(comp->VTrackInsBefore(tracks.back().Get(), -1), com::S_OK);
  }
  auto first = Node(TIMELINE_MAJOR_TYPE_TRACK);
  ASSERT_EQ(comp->VTrackInsBefore(first.Get(), 0), com::S_OK);
  EXPECT_EQ(comp->VTrackInsBefore(first.Get(), -1), com::E_INVALIDARG) << "placed once";
  LONG count = 0;
  comp->VTrackGetCount(&count);
  ASSERT_EQ(count, 4);
  const IAMTimelineObj* expected[] = {first.Get(), tracks[0].Get(), tracks[1].Get(), tracks[2].Get()};
  // Every track reports the group as its parent.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IAMTimelineObj> track;
    ASSERT_EQ(comp->GetVTrack(track.GetAddressOf(), i), com::S_OK);
    EXPECT_EQ(track.Get(), expected[i]) << i;
    ComPtr<IAMTimelineObj> parent;
    EXPECT_EQ(track->GetParent(parent.GetAddressOf()), com::S_OK);
    EXPECT_EQ(parent.Get(), group.Get());
  }
  ComPtr<IAMTimelineObj> past;
  // Valid indices run from 0 to count - 1, so 4 is past the end.
  EXPECT_EQ(comp->GetVTrack(past.GetAddressOf(), 4), com::E_INVALIDARG);

  // Sources added out of order come back by start; GetNextSrc walks them.
  auto track = As<IAMTimelineTrack>(tracks[0].Get());
  // Spans are added out of order, and each source twice; the second SrcAdd of the same source
  // fails.
  const REFERENCE_TIME spans[][2] = {{40, 80}, {0, 40}, {80, 120}};
  for (const auto& span : spans) {
    auto source = Node(TIMELINE_MAJOR_TYPE_SOURCE);
    ASSERT_EQ(source->SetStartStop(span[0], span[1]), com::S_OK);
    ASSERT_EQ(track->SrcAdd(source.Get()), com::S_OK);
    EXPECT_EQ(track->SrcAdd(source.Get()), com::E_INVALIDARG);
  }
  EXPECT_EQ(track->SrcAdd(Node(TIMELINE_MAJOR_TYPE_TRACK).Get()), com::E_INVALIDARG) << "not a source";
  REFERENCE_TIME time = 0;
  std::vector<REFERENCE_TIME> starts;
  // GetNextSrc takes `time` in and out: starting from 0, each call returns the next source and
  // moves `time` to that source's stop. A result other than S_OK ends the walk.
  for (;;) {
    ComPtr<IAMTimelineObj> source;
    if (track->GetNextSrc(source.GetAddressOf(), &time) != com::S_OK) break;
    REFERENCE_TIME start = 0, stop = 0;
    source->GetStartStop(&start, &stop);
    starts.push_back(start);
    EXPECT_EQ(time, stop);
  }
  EXPECT_EQ(starts, (std::vector<REFERENCE_TIME>{0, 40, 80}));

  auto transable = As<IAMTimelineTransable>(tracks[0].Get());
  auto wipe = Node(TIMELINE_MAJOR_TYPE_TRANSITION);
  wipe->SetSubObjectGUID(CLSID_DxtJpeg);
  wipe->SetStartStop(0, 40);
  ASSERT_EQ(transable->TransAdd(wipe.Get()), com::S_OK);
  // A transition overlapping the existing 0–40 one, here 20–60, is refused, so the count stays at
  // 1.
  auto overlapping = Node(TIMELINE_MAJOR_TYPE_TRANSITION);
  overlapping->SetStartStop(20, 60);
  EXPECT_EQ(transable->TransAdd(overlapping.Get()), com::E_INVALIDARG);
  LONG transitions = 0;
  transable->TransGetCount(&transitions);
  EXPECT_EQ(transitions, 1);
  GUID effect{};
  wipe->GetSubObjectGUID(&effect);
  EXPECT_EQ(effect, CLSID_DxtJpeg);

  // The timeline's duration matches the end of the last source, 120. A track's span comes from
  // what it holds, so setting it directly is not implemented.
  REFERENCE_TIME duration = 0;
  timeline_->GetDuration(&duration);
  EXPECT_EQ(duration, 120);
  REFERENCE_TIME start = -1, stop = -1;
  tracks[0]->GetStartStop(&start, &stop);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(stop, 120) << "a track spans what it holds";
  EXPECT_EQ(tracks[0]->SetStartStop(0, 5), com::E_NOTIMPL);
  // A stop before the start is rejected.
  EXPECT_EQ(wipe->SetStartStop(10, 5), com::E_INVALIDARG);
}

// Media name, media times and stretch mode round-trip unchanged, including a non-ASCII name. The
// BSTR returned by GetMediaName belongs to the caller, who frees it.
TEST_F(TimelineTest, SourcesKeepNameTimesAndStretchMode) {
  auto node = Node(TIMELINE_MAJOR_TYPE_SOURCE);
  auto source = As<IAMTimelineSrc>(node.Get());
  ASSERT_EQ(source->SetMediaName(u"/photos/été 1.jpg"), com::S_OK);
  ASSERT_EQ(source->SetMediaTimes(0, 80'000'000), com::S_OK);
  ASSERT_EQ(source->SetStretchMode(RESIZEF_PRESERVEASPECTRATIO), com::S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(source->GetMediaName(&name), com::S_OK);
  EXPECT_EQ(std::u16string(name), u"/photos/été 1.jpg");
  com::SysFreeString(name);
  REFERENCE_TIME start = -1, stop = -1;
  source->GetMediaTimes(&start, &stop);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(stop, 80'000'000);
  int mode = -1;
  source->GetStretchMode(&mode);
  EXPECT_EQ(mode, RESIZEF_PRESERVEASPECTRATIO);
  // Media times whose stop comes before the start are rejected.
  EXPECT_EQ(source->SetMediaTimes(5, 4), com::E_INVALIDARG);
}

// GetTimelineNoRef returns the owner without adding a reference. Once the test's timeline_ is
// released the call fails with E_FAIL and clears the out pointer. Likewise, releasing the group
// leaves the track with no parent, reported as S_FALSE and a null pointer.
TEST_F(TimelineTest, NodesOutliveTheirTimelineAndParentWithoutDanglingLinks) {
  auto group = Node(TIMELINE_MAJOR_TYPE_GROUP);
  auto track = Node(TIMELINE_MAJOR_TYPE_TRACK);
  As<IAMTimelineComp>(group.Get())->VTrackInsBefore(track.Get(), -1);
  IAMTimeline* owner = nullptr;
  EXPECT_EQ(group->GetTimelineNoRef(&owner), com::S_OK);
  EXPECT_EQ(owner, timeline_.Get());
  timeline_.Reset();
  EXPECT_EQ(group->GetTimelineNoRef(&owner), com::E_FAIL);
  EXPECT_EQ(owner, nullptr);
  group.Reset();
  ComPtr<IAMTimelineObj> parent;
  EXPECT_EQ(track->GetParent(parent.GetAddressOf()), com::S_FALSE);
  EXPECT_FALSE(parent);
}

// The worked example of the plan: three photos, D = 4, Move Right, 16 s of
// music; read back as the render engine reads it.
TEST_F(TimelineTest, ThePlanReadsBackAsTheRenderEngineSeesIt) {
  // With D = 4 s (40'000'000 in 100 ns units), photo 0 spans 0–8 s, photo 1 spans 4–12 s, and
  // photo 2 runs from 8 s to lastStop at 20 s, which also sets the plan's duration. Effect 2
  // alternates direction, so only photo 1 wipes right to left.
  media_test::PhotoShow show;
  show.width = 640;
  show.height = 480;
  show.photoTime = 40'000'000;
  show.photos = {"/p/0.jpg", "/p/1.jpg", "/p/2.jpg"};
  show.stretchModes = {3, 2, 3};
  show.effect = 2;
  show.lastStop = 200'000'000;
  show.music = "/m/song.mp3";
  show.copies = {{0, 160'000'000, 0, 160'000'000}};
  auto timeline = media_test::BuildShow(show);
  ASSERT_TRUE(timeline);

  RenderPlan plan;
  ASSERT_EQ(ReadRenderPlan(timeline.Get(), &plan), com::S_OK);
  EXPECT_EQ(plan.duration, 200'000'000);
  ASSERT_EQ(plan.groups.size(), 2u);
  const GroupPlan& video = plan.groups[0];
  EXPECT_TRUE(video.video);
  EXPECT_EQ(video.width, 640);
  EXPECT_EQ(video.height, 480);
  // 29.97 is read back as the exact rate 30000/1001.
  EXPECT_EQ(video.rateNum, 30000);
  EXPECT_EQ(video.rateDen, 1001);
  // A row of 640 * 3 = 1920 bytes is already a multiple of 4, so the sample size carries no
  // padding: 921600 bytes.
  EXPECT_EQ(video.outputType.lSampleSize, 640u * 480 * 3);
  ASSERT_EQ(video.photos.size(), 3u);
  ASSERT_EQ(video.tracks.size(), 3u);
  const REFERENCE_TIME spans[][2] = {{0, 80'000'000}, {40'000'000, 120'000'000}, {80'000'000, 200'000'000}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(video.photos[i].path, show.photos[i]);
    EXPECT_EQ(video.photos[i].start, spans[i][0]);
    EXPECT_EQ(video.photos[i].stop, spans[i][1]);
    EXPECT_EQ(video.photos[i].stretchMode, show.stretchModes[i]);
    EXPECT_EQ(video.tracks[i].photos, std::vector<int>{i});
    ASSERT_EQ(video.tracks[i].transitions.size(), 1u);
    EXPECT_EQ(video.tracks[i].transitions[0].start, spans[i][0]);
    EXPECT_EQ(video.tracks[i].transitions[0].stop, spans[i][0] + 40'000'000);
    EXPECT_EQ(video.tracks[i].transitions[0].direction,
              i == 1 ? WipeDirection::kRightToLeft : WipeDirection::kLeftToRight);
  }
  const GroupPlan& audio = plan.groups[1];
  EXPECT_FALSE(audio.video);
  // The 16 s of music (160'000'000 units) becomes 16 * 44100 = 705600 frames in the plan's 44100
  // Hz, stereo, 16-bit output format.
  ASSERT_EQ(audio.clips.size(), 1u);
  EXPECT_EQ(audio.clips[0].path, "/m/song.mp3");
  EXPECT_EQ(audio.clips[0].firstFrame, 0);
  EXPECT_EQ(audio.clips[0].lastFrame, 16 * 44100);
  EXPECT_EQ(audio.clips[0].mediaFrames, 16 * 44100);
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(audio.outputType.pbFormat);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->nSamplesPerSec, 44100u);
  EXPECT_EQ(wave->nChannels, 2);
  EXPECT_EQ(wave->wBitsPerSample, 16);

  // Frame n starts at n * 10^7 * 1001 / 30000, truncated.
  EXPECT_EQ(FrameStart(video, 1), 333666);
  // Frame 1 works out to 333666.67 and is truncated to 333666; frame 3 comes out exactly at
  // 1001000. Over 20 s there are 20 * 30000 / 1001 ≈ 599.4 frame periods, so 600 frames start
  // before the end.
  EXPECT_EQ(FrameStart(video, 3), 1001000);
  EXPECT_EQ(FrameCount(video, 200'000'000), 600) << "20 s at 29.97: frames 0..599 start before the end";
}

// A default show without audio has one group, the video one at index 0, and no photos. Giving that
// group an RGB32 type makes ReadRenderPlan refuse the whole timeline with VFW_E_INVALIDMEDIATYPE.
TEST_F(TimelineTest, AGroupTheEngineCannotDeliverIsRefused) {
  media_test::PhotoShow show;
  show.audio = false;
  auto timeline = media_test::BuildShow(show);
  ComPtr<IAMTimelineObj> group;
  timeline->GetGroup(group.GetAddressOf(), 0);
  CMediaType rgb32;
  rgb32.majortype = MEDIATYPE_Video;
  rgb32.subtype = MEDIASUBTYPE_RGB32;
  rgb32.formattype = FORMAT_VideoInfo;
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(rgb32.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  info->bmiHeader.biWidth = 64;
  info->bmiHeader.biHeight = 48;
  info->bmiHeader.biBitCount = 32;
  As<IAMTimelineGroup>(group.Get())->SetMediaType(&rgb32);
  RenderPlan plan;
  EXPECT_EQ(ReadRenderPlan(timeline.Get(), &plan), VFW_E_INVALIDMEDIATYPE);
}

}  // namespace
