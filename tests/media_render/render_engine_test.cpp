// Whole renders: timelines laid out as the composition lays them out,
// rendered by the engine through the real Stavrel.dll (registered in the
// test's prefix and created through COM) into sinks that look at every
// sample.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "audio_files.h"
#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/filters/guids.h"
#include "platform/media/guids.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_det.h"
#include "platform/media/render_engine.h"
#include "platform/media/render_plan.h"
#include "render_harness.h"
#include "support/temp_prefix.h"

namespace {

using namespace dshow;
using namespace media_test;

// Class id handed to SetResizerGUID by default, so the resizer that RegisterStavrel registers in
// SetUp does the resizing; the statistics then expect builtinResizes to stay at 0.
const GUID kStavrel{0xD781FD6A, 0xDBF5, 0x4E25, {0xBA, 0x0E, 0xAE, 0xF7, 0x07, 0x29, 0xC4, 0x91}};
// Class id passed as the resizer where the tests expect the engine to fall back to its built-in
// resize, which is counted in builtinResizes.
const GUID kNowhere{0x0BADC1A5, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Upper bound for every wait in these tests: the polling loop in Run, WaitForSamples and
// WaitForEnd. A render that hangs fails instead of blocking the suite.
constexpr auto kLimit = std::chrono::seconds(120);

// The first frame index whose start is at or after `seconds`.
int FrameAt(double seconds) {
  // A default GroupPlan supplies the frame rate that FrameStart uses, the same rate the renders
  // follow (30000/1001, per the sample checks below).
  GroupPlan group;
  // Counts up from frame 0, so any `seconds` of zero or less gives 0. Seconds are scaled by 1e7
  // into REFERENCE_TIME's 100 ns units: FrameAt(0.5) compares starts with 5,000,000 and stops at
  // frame 15, whose start is about 5,005,000.
  int n = 0;
  while (FrameStart(group, n) < static_cast<REFERENCE_TIME>(seconds * 1e7)) ++n;
  return n;
}

// Reads the process's resident set size in kB from the Linux /proc status file. Returns 0 when the
// file or the VmRSS line is missing, so a growth check would then compare zeros.
long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a prefix test; stol skips the spaces after the label and stops at the
    // " kB" unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Everything a test inspects after a render. Run fills it and returns it by value after the engine
// has scrapped its front end, so the sinks, statistics and error events stay readable.
struct Render {
  ComPtr<IRenderEngine> engine;
  ComPtr<EventGraph> graph;
  ComPtr<ProbeSink> video;
  ComPtr<ProbeSink> audio;
  // Starts as a failure, so a Render returned before ConnectFrontEnd ran still reads as not
  // connected.
  HRESULT connected = com::E_FAIL;
  RenderStatistics statistics;
  // Only the error-abort events, copied from the graph's whole event log after Stop.
  std::vector<RecordedEvent> errors;  // EC_ERRORABORTEX
  // The show's frame size, needed to locate a pixel in a video sample's bytes.
  int width = 0, height = 0;

  // Reads the kept bytes of frame `frame`, so it needs a render with keepVideo true; x runs
  // 0..width-1 and y runs 0..height-1.
  Rgb Pixel(size_t frame, int x, int y) { return PixelAt(video->Bytes(frame), width, height, x, y); }
};

class RenderEngineTest : public testing::Test {
 protected:
  // Each test starts with COM initialised and the filter, media and Stavrel classes registered.
  // Registration goes into the temporary prefix held by prefix_, which is built before SetUp runs.
  void SetUp() override {
    ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize()));
    RegisterFilterClasses();
    RegisterMediaClasses();
    ASSERT_TRUE(RegisterStavrel());
  }
  // Pairs with the CoInitialize in SetUp.
  void TearDown() override { com::CoUninitialize(); }

  // Connects, runs until every connected stream ended or an error came,
  // stops. `started` runs once the graph runs.
  Render Run(const PhotoShow& show, const GUID& resizer = kStavrel, bool keepVideo = true,
             const std::function<void(Render&)>& started = nullptr) {
    Render r;
    r.width = show.width;
    r.height = show.height;
    // If creation fails, the engine stays null and the early return leaves connected at E_FAIL.
    EXPECT_EQ(com::CoCreateInstance(CLSID_RenderEngine, nullptr, com::CLSCTX_INPROC_SERVER, IRenderEngine::kIid,
                                    reinterpret_cast<void**>(r.engine.GetAddressOf())),
              com::S_OK);
    if (!r.engine) return r;
    auto timeline = BuildShow(show);
    // The timeline must be set before ConnectFrontEnd; without one, connecting returns
    // E_UNEXPECTED, as the front-end test checks.
    r.engine->SetTimelineObject(timeline.Get());
    ComPtr<IRenderEngine2> engine2;
    r.engine->QueryInterface(IRenderEngine2::kIid, reinterpret_cast<void**>(engine2.GetAddressOf()));
    // The resizer is chosen before the front end is connected, so the connection is built with it.
    engine2->SetResizerGUID(resizer);
    r.graph = EventGraph::Create();
    r.engine->SetFilterGraph(r.graph.Get());
    // A failure here returns early, so a caller can assert on connected without touching the
    // sinks.
    r.connected = r.engine->ConnectFrontEnd();
    if (com::FAILED(r.connected)) return r;

    ComPtr<IPin> videoPin, audioPin;
    // Group 0 carries video; group 1, connected only when the show has audio, carries audio.
    EXPECT_EQ(r.engine->GetGroupOutputPin(0, videoPin.GetAddressOf()), com::S_OK);
    r.video = ProbeSink::Create(MEDIATYPE_Video, keepVideo);
    r.graph->AddFilter(r.video.Get(), u"video");
    EXPECT_EQ(r.graph->ConnectDirect(videoPin.Get(), r.video->Input(), nullptr), com::S_OK);
    if (show.audio) {
      EXPECT_EQ(r.engine->GetGroupOutputPin(1, audioPin.GetAddressOf()), com::S_OK);
      r.audio = ProbeSink::Create(MEDIATYPE_Audio, true);
      r.graph->AddFilter(r.audio.Get(), u"audio");
      EXPECT_EQ(r.graph->ConnectDirect(audioPin.Get(), r.audio->Input(), nullptr), com::S_OK);
    }
    // `started` runs on this thread while the graph streams. A callback that itself waits for the
    // end makes the loop below finish at once.
    EXPECT_EQ(r.graph->Run(), com::S_OK);
    if (started) started(r);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // Polls every 20 ms. The render is done when every connected sink has seen end of stream, or
    // as soon as an error-abort event arrives, since no end of stream follows an error.
    for (;;) {
      const bool ended = r.video->Ended() && (!r.audio || r.audio->Ended());
      if (ended || r.graph->WaitForEvent(EC_ERRORABORTEX, std::chrono::milliseconds(20))) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the render did not end";
        break;
      }
    }
    // Stops before reading the statistics, so every count covers the finished render.
    r.graph->Stop();
    ComPtr<IRenderStatistics> statistics;
    r.engine->QueryInterface(IRenderStatistics::kIid, reinterpret_cast<void**>(statistics.GetAddressOf()));
    statistics->GetStatistics(&r.statistics);
    for (const RecordedEvent& e : r.graph->Events()) {
      if (e.code == EC_ERRORABORTEX) r.errors.push_back(e);
    }
    // Tears down the front end; the graph and sinks stay alive through the ComPtrs in r.
    r.engine->ScrapIt();
    return r;
  }

  // Three solid 160x120 photos, each resized down into the show's frame (80x60 unless the show
  // says otherwise); `effect` picks the transition.
  PhotoShow ThreeColours(int effect) {
    PhotoShow show;
    show.photos = {SolidJpeg(folder_ / "red.jpg", 160, 120, kRed), SolidJpeg(folder_ / "green.jpg", 160, 120, kGreen),
                   SolidJpeg(folder_ / "blue.jpg", 160, 120, kBlue)};
    show.effect = effect;
    show.audio = false;
    return show;
  }

  testing_support::TempPrefix prefix_;
  ScratchFolder folder_;
};

// One expected colour at pixel (x, y) of one frame, checked with Near rather than exact equality.
struct Probe {
  int frame;
  int x, y;
  Rgb colour;
};

// Three photos (red, green, blue), D = 1 s, 80x60: which photo covers which
// at chosen frames, per effect. Frame 15 (t = 0.5005 s) is half-way through
// a transition: the revealed width is floor(80 * 0.5005) = 40 columns.
TEST_F(RenderEngineTest, PhotosCoverEachOtherAndTransitionsRevealAsTheEffectSays) {
  // Each case renders the same three photos with one effect and probes pixels at chosen frames.
  struct Case {
    const char* what;
    int effect;
    std::vector<Probe> probes;
  };
  // With 1 s per photo and a 4 s show, half0..half2 sit mid-way through the three transitions,
  // alone falls at 3.3 s where photo 2 stands by itself, and 119 is the last of 120 frames.
  const int half0 = FrameAt(0.5), half1 = FrameAt(1.5), half2 = FrameAt(2.5), alone = FrameAt(3.3), last = 119;
  const Case cases[] = {
      {"Move Right: wipes from the left, photo 0 from black",
       3,
       {{0, 0, 30, kBlack}, {0, 79, 30, kBlack}, {half0, 39, 30, kRed}, {half0, 40, 30, kBlack},
        {half1, 0, 0, kGreen}, {half1, 39, 59, kGreen}, {half1, 40, 0, kRed}, {half2, 39, 30, kBlue},
        {half2, 40, 30, kGreen}, {alone, 0, 0, kBlue}, {alone, 79, 59, kBlue}, {last, 40, 30, kBlue}}},
      {"Move Left: reveals from the right",
       1,
       {{0, 40, 30, kBlack}, {half0, 40, 30, kRed}, {half0, 39, 30, kBlack}, {half1, 40, 30, kGreen},
        {half1, 39, 30, kRed}, {half2, 79, 30, kBlue}, {half2, 39, 30, kGreen}, {last, 0, 0, kBlue}}},
      {"Double Direction: wipe, Move Left, wipe",
       2,
       {{half0, 39, 30, kRed}, {half0, 40, 30, kBlack}, {half1, 40, 30, kGreen}, {half1, 39, 30, kRed},
        {half2, 39, 30, kBlue}, {half2, 40, 30, kGreen}}},
      {"None: each photo covers the one before from its start",
       0,
       {{0, 0, 0, kRed}, {0, 79, 59, kRed}, {half0, 79, 30, kRed}, {FrameAt(1.0), 0, 30, kGreen},
        {half1, 79, 30, kGreen}, {half2, 40, 30, kBlue}, {last, 79, 59, kBlue}}},
  };
  // Each effect gets its own render; SCOPED_TRACE tags failures with the case description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Render r = Run(ThreeColours(c.effect));
    ASSERT_EQ(r.connected, com::S_OK);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].text;
    ASSERT_TRUE(r.video->Ended());
    const auto samples = r.video->Samples();
    // 4 s at 30000/1001 fps is 119.88 frames; frames 0..119 all start before 4 s, which gives 120.
    ASSERT_EQ(samples.size(), 120u) << "4 s at 30000/1001";
    GroupPlan rate;
    for (size_t i = 0; i < samples.size(); ++i) {
      // Each sample's times must match the frame grid exactly, with stop equal to the next frame's
      // start, so there are no gaps or overlaps.
      ASSERT_EQ(samples[i].start, FrameStart(rate, static_cast<int64_t>(i))) << i;
      ASSERT_EQ(samples[i].stop, FrameStart(rate, static_cast<int64_t>(i) + 1)) << i;
      ASSERT_TRUE(samples[i].syncPoint);
      // One uncompressed RGB24 frame: 80 * 60 * 3 = 14,400 bytes.
      ASSERT_EQ(samples[i].length, 80 * 60 * 3);
    }
    for (const Probe& p : c.probes) {
      const Rgb seen = r.Pixel(p.frame, p.x, p.y);
      EXPECT_TRUE(Near(seen, p.colour)) << "frame " << p.frame << " (" << p.x << "," << p.y
                                        << "): " << ToString(seen) << " expected " << ToString(p.colour);
    }
    EXPECT_EQ(r.statistics.photosDecoded, 3) << "each photo decoded once";
    EXPECT_EQ(r.statistics.photosResized, 3) << "and resized once";
    EXPECT_EQ(r.statistics.builtinResizes, 0) << "by Stavrel";
    EXPECT_EQ(r.statistics.framesDelivered, 120);
    // Effect 0 has no transition, so every frame is a copy of an already prepared photo.
    if (c.effect == 0) {
      EXPECT_EQ(r.statistics.framesComposed, 0) << "no frame needs blending";
    } else {
      // Three 1 s transitions cover frames 0..89 (frame 89 starts at about 2.97 s, frame 90 at
      // about 3.003 s): 90 blended frames, with the other 30 reused.
      EXPECT_EQ(r.statistics.framesComposed, 90) << "only the transitions' frames are blended";
    }
    // Every delivered frame is either composed or reused, never both.
    EXPECT_EQ(r.statistics.framesComposed + r.statistics.framesReused, 120);
  }
}

// The wipe's revealed width is floor(W * (t - start) / (stop - start)) at
// every frame of the transition.
TEST_F(RenderEngineTest, TheWipeEdgeFollowsTheRuleAtEveryFrame) {
  // Effect 3 wipes photo 0 in from black over the first second.
  Render r = Run(ThreeColours(3));
  ASSERT_TRUE(r.errors.empty());
  GroupPlan rate;
  // Frames 0..29 start before 1 s, so all of them lie in the first transition.
  for (int n = 0; n < 30; ++n) {
    const REFERENCE_TIME t = FrameStart(rate, n);
    // Integer division floors the width. At frame 15, 80 * 5,005,000 / 10,000,000 = 40, so column
    // 39 must be red and column 40 still black.
    const int revealed = static_cast<int>(80 * t / 10'000'000);
    SCOPED_TRACE(n);
    // At frame 0 nothing is revealed, so only the black side is checked; revealed stays below 80
    // through frame 29, where it is about 77.
    if (revealed > 0) EXPECT_TRUE(Near(r.Pixel(n, revealed - 1, 10), kRed));
    if (revealed < 80) EXPECT_TRUE(Near(r.Pixel(n, revealed, 10), kBlack));
  }
}

// In a frame 8 columns wide a 1 s wipe moves by a column every few frames:
// a frame like the one before is copied, not blended again, and every frame
// still follows the rule.
TEST_F(RenderEngineTest, AFrameLikeTheOneBeforeIsCopiedNotBlendedAgain) {
  PhotoShow show;
  show.width = 8;
  show.height = 6;
  // One photo with show.effect left at its default, which the test expects to wipe: a 1 s wipe
  // from black, then the photo alone, 60 frames in all.
  show.photos = {SolidJpeg(folder_ / "red.jpg", 16, 12, kRed)};
  show.audio = false;
  Render r = Run(show);
  ASSERT_TRUE(r.errors.empty());
  ASSERT_EQ(r.statistics.framesDelivered, 60);
  // The revealed width takes the eight values 0..7 during the wipe, each needing one blend; every
  // other frame, including all those after 1 s, is reused (8 + 52 = 60).
  EXPECT_EQ(r.statistics.framesComposed, 8) << "one blend per edge position 0..7";
  EXPECT_EQ(r.statistics.framesReused, 52);
  GroupPlan rate;
  for (int n = 0; n < 60; ++n) {
    const REFERENCE_TIME t = FrameStart(rate, n);
    // The edge moves one column every 0.125 s: frames 0..3 show no red column, frame 4 (about
    // 0.1335 s) shows the first, and from 1 s on the whole width is red.
    const int revealed = t < 10'000'000 ? static_cast<int>(8 * t / 10'000'000) : 8;
    for (int x = 0; x < 8; ++x) {
      ASSERT_TRUE(Near(r.Pixel(n, x, 3), x < revealed ? kRed : kBlack)) << n << "," << x;
    }
  }
}

// A portrait photo in a landscape frame: stretch mode 2 keeps it whole
// between black bands (decoded at 1/8: 150x200, drawn 45x60 at x = 17), mode
// 3 covers the frame.
TEST_F(RenderEngineTest, PreserveAspectHasBandsAndNoLetterboxCovers) {
  // Taller than wide, so in the 80x60 landscape frame its aspect leaves room on either side.
  const std::string portrait = SolidJpeg(folder_ / "portrait.jpg", 1200, 1600, kWhite);
  struct Case {
    int mode;
    std::vector<std::pair<int, Rgb>> columns;
  };
  // Mode 2: scaled to the frame height of 60, the 150x200 picture is 45 columns wide, and (80 -
  // 45) / 2 = 17.5 places it at columns 17..61, so 16 and 62 lie in the bands. Mode 3 fills every
  // column.
  const Case cases[] = {
      {2, {{0, kBlack}, {16, kBlack}, {17, kWhite}, {61, kWhite}, {62, kBlack}, {79, kBlack}}},
      {3, {{0, kWhite}, {16, kWhite}, {40, kWhite}, {79, kWhite}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    PhotoShow show;
    show.photos = {portrait};
    show.stretchModes = {c.mode};
    show.audio = false;
    Render r = Run(show);
    ASSERT_TRUE(r.errors.empty());
    // At 1.5 s the photo's 1 s wipe has finished, so the whole frame shows the photo.
    const int frame = FrameAt(1.5);
    for (const auto& [x, colour] : c.columns) {
      // Top, middle and bottom rows, so the bands must run the full height.
      for (int y : {0, 30, 59}) {
        EXPECT_TRUE(Near(r.Pixel(frame, x, y), colour)) << x << "," << y << ": " << ToString(r.Pixel(frame, x, y));
      }
    }
  }
}

TEST_F(RenderEngineTest, WithoutTheResizerClassTheBuiltInResizeMakesTheSameMovie) {
  // With kNowhere as the resizer the connection must still succeed, and the three photos go
  // through the built-in resize instead.
  Render r = Run(ThreeColours(3), kNowhere);
  ASSERT_EQ(r.connected, com::S_OK);
  ASSERT_TRUE(r.errors.empty());
  EXPECT_EQ(r.statistics.builtinResizes, 3);
  const int half0 = FrameAt(0.5), half1 = FrameAt(1.5);
  // The same wipe positions as in the Stavrel render: in the first transition column 39 is red and
  // column 40 black.
  EXPECT_TRUE(Near(r.Pixel(half0, 39, 30), kRed));
  EXPECT_TRUE(Near(r.Pixel(half0, 40, 30), kBlack));
  EXPECT_TRUE(Near(r.Pixel(half1, 40, 30), kRed));
  EXPECT_TRUE(Near(r.Pixel(119, 0, 0), kBlue));

  // The same geometry for the bands.
  PhotoShow show;
  show.photos = {SolidJpeg(folder_ / "portrait.jpg", 1200, 1600, kWhite)};
  show.stretchModes = {2};
  show.audio = false;
  Render bands = Run(show, kNowhere);
  const int frame = FrameAt(1.5);
  // Probes one column inside each band edge (16/18 and 60/62) rather than exactly at columns 17
  // and 61.
  EXPECT_TRUE(Near(bands.Pixel(frame, 16, 30), kBlack));
  EXPECT_TRUE(Near(bands.Pixel(frame, 18, 30), kWhite));
  EXPECT_TRUE(Near(bands.Pixel(frame, 60, 30), kWhite));
  EXPECT_TRUE(Near(bands.Pixel(frame, 62, 30), kBlack));
}

TEST_F(RenderEngineTest, TheAudioGroupLastsAsLongAsTheTimelineWithSilenceAfterTheMusic) {
  // Shared audio fixtures created once; made is false when they could not be written.
  const AudioFiles& files = AudioFiles::Get();
  ASSERT_TRUE(files.made);
  struct Case {
    const char* what;
    // Each copy gives a timeline span and then a media span, in 100 ns units: {15'000'000,
    // 30'000'000, 0, 15'000'000} plays the music's first 1.5 s from 1.5 s to 3 s.
    std::vector<PhotoShow::Copy> copies;
    // Where the last copy ends on the timeline; past this point the group must be silent.
    double musicEnds;  // seconds
  };
  const Case cases[] = {
      {"one copy, shorter than the show", {{0, 30'000'000, 0, 30'000'000}}, 3.0},
      {"copies end to end, the last cut",
       {{0, 15'000'000, 0, 15'000'000}, {15'000'000, 30'000'000, 0, 15'000'000}, {30'000'000, 40'000'000, 0, 10'000'000}},
       4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhotoShow show = ThreeColours(3);
    show.audio = true;
    show.music = files.tone;
    show.copies = c.copies;
    Render r = Run(show);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].text;
    ASSERT_TRUE(r.audio->Ended());
    const auto samples = r.audio->Samples();
    // Running count of the audio frames delivered; each sample must start where the previous one
    // ended on MusicTimeOf's clock.
    int64_t frames = 0;
    for (const ReceivedSample& s : samples) {
      ASSERT_EQ(s.start, MusicTimeOf(frames));
      // Four bytes per frame: 16-bit samples on two channels, as the PCM indexing below also
      // assumes.
      frames += s.length / 4;
      ASSERT_EQ(s.stop, MusicTimeOf(frames));
    }
    // 4 s at 44,100 frames per second is 176,400 frames, whatever the copies cover.
    EXPECT_EQ(frames, 4 * 44100) << "exactly the timeline's 4 s";
    EXPECT_EQ(r.statistics.audioFramesDelivered, 4 * 44100);
    const auto bytes = r.audio->AllBytes();
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data());
    // Checks frames [from, to). Each frame is two int16 values, hence the doubled indices; an
    // empty range counts as silent.
    auto silent = [&](int64_t from, int64_t to) {
      for (int64_t i = from * 2; i < to * 2; ++i) {
        if (pcm[i] != 0) return false;
      }
      return true;
    };
    const int64_t end = static_cast<int64_t>(c.musicEnds * 44100);
    // The last 0.1 s of music, short of its final 10 frames, must not be all zero.
    EXPECT_FALSE(silent(end - 4410, end - 10)) << "music until its end";
    // In the second case the music reaches 4 s, so this range is empty and the check passes.
    EXPECT_TRUE(silent(end, 4 * 44100)) << "then silence";
    if (c.copies.size() == 3) {
      // 66,150 frames is 1.5 s and 132,300 is 3 s: the first second of PCM must reappear at the
      // start of each later copy.
      EXPECT_TRUE(std::equal(pcm, pcm + 44100 * 2, pcm + 66150 * 2)) << "the second copy starts the music again";
      EXPECT_TRUE(std::equal(pcm, pcm + 44100 * 2, pcm + 132300 * 2)) << "the third too, cut at the end";
    }
  }
}

TEST_F(RenderEngineTest, SeekingReportsTheDurationAndThePositionDelivered) {
  // keepVideo is false because the video bytes are not needed here. The checks run inside
  // `started`, while the engine exists and the graph is running.
  Render r = Run(ThreeColours(3), kStavrel, false, [](Render& running) {
    ComPtr<IPin> pin;
    running.engine->GetGroupOutputPin(0, pin.GetAddressOf());
    PIN_INFO info{};
    // QueryPinInfo returns pFilter with a reference held for the caller, which is released once
    // the seeking interface has been taken.
    pin->QueryPinInfo(&info);
    ComPtr<IMediaSeeking> seeking;
    info.pFilter->QueryInterface(IMediaSeeking::kIid, reinterpret_cast<void**>(seeking.GetAddressOf()));
    info.pFilter->Release();
    ASSERT_TRUE(seeking);
    LONGLONG duration = 0, position = -1;
    EXPECT_EQ(seeking->GetDuration(&duration), com::S_OK);
    // 40,000,000 units of 100 ns is the 4 s timeline.
    EXPECT_EQ(duration, 40'000'000);
    // Waiting for the end here makes Run's polling loop return at once afterwards.
    running.video->WaitForEnd(kLimit);
    EXPECT_EQ(seeking->GetCurrentPosition(&position), com::S_OK);
    EXPECT_EQ(position, 40'000'000) << "everything delivered";
  });
  EXPECT_TRUE(r.errors.empty());
}

TEST_F(RenderEngineTest, TheFrontEndHasOnePinPerGroupAndReconnectingResetsIt) {
  ComPtr<IRenderEngine> engine;
  ASSERT_EQ(com::CoCreateInstance(CLSID_RenderEngine, nullptr, com::CLSCTX_INPROC_SERVER, IRenderEngine::kIid,
                                  reinterpret_cast<void**>(engine.GetAddressOf())),
            com::S_OK);
  ComPtr<IPin> pin;
  // Before ConnectFrontEnd has succeeded there are no group pins.
  EXPECT_EQ(engine->GetGroupOutputPin(0, pin.GetAddressOf()), com::E_UNEXPECTED) << "no front end yet";
  EXPECT_EQ(engine->ConnectFrontEnd(), com::E_UNEXPECTED) << "no timeline";
  PhotoShow show = ThreeColours(3);
  show.audio = true;
  // song.mp3 is never written here; connecting still succeeds, and this test runs no render.
  show.music = folder_ / "song.mp3";
  engine->SetTimelineObject(BuildShow(show).Get());
  auto graph = EventGraph::Create();
  engine->SetFilterGraph(graph.Get());
  ASSERT_EQ(engine->ConnectFrontEnd(), com::S_OK);
  // Once the front end is connected, the graph cannot be swapped.
  EXPECT_EQ(engine->SetFilterGraph(graph.Get()), VFW_E_WRONG_STATE);
  ComPtr<IGraphBuilder> back;
  EXPECT_EQ(engine->GetFilterGraph(back.GetAddressOf()), com::S_OK);
  EXPECT_EQ(back.Get(), static_cast<IGraphBuilder*>(graph.Get()));
  // The front end adds a single filter to the graph.
  EXPECT_EQ(graph->FilterCount(), 1u);

  ComPtr<IPin> video, audio, none;
  ASSERT_EQ(engine->GetGroupOutputPin(0, video.GetAddressOf()), com::S_OK);
  ASSERT_EQ(engine->GetGroupOutputPin(1, audio.GetAddressOf()), com::S_OK);
  // There are two groups here (video and audio), so index 2 gives S_FALSE rather than an error.
  EXPECT_EQ(engine->GetGroupOutputPin(2, none.GetAddressOf()), com::S_FALSE);
  AM_MEDIA_TYPE type{};
  auto sink = ProbeSink::Create(MEDIATYPE_Video, false);
  graph->AddFilter(sink.Get(), u"sink");
  ASSERT_EQ(graph->ConnectDirect(video.Get(), sink->Input(), nullptr), com::S_OK);
  ASSERT_EQ(video->ConnectionMediaType(&type), com::S_OK);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB24);
  ASSERT_NE(VideoInfo(type), nullptr);
  EXPECT_EQ(VideoInfo(type)->bmiHeader.biWidth, 80);
  // One frame at 30000/1001 fps is 333,666.67 units of 100 ns, reported as 333,667.
  EXPECT_EQ(VideoInfo(type)->AvgTimePerFrame, 333667);
  // ConnectionMediaType fills in a format block that the caller must free.
  FreeMediaType(type);

  // Connecting again while the old front end is connected replaces its source: the old source
  // leaves and a new one joins the sink, so the count becomes 2.
  EXPECT_EQ(engine->ConnectFrontEnd(), S_WARN_OUTPUTRESET) << "the connected front end was thrown away";
  EXPECT_EQ(graph->FilterCount(), 2u) << "a new source in place of the old";
  // ScrapIt removes the engine's source and forgets the graph, leaving only the sink and making
  // GetFilterGraph fail.
  EXPECT_EQ(engine->ScrapIt(), com::S_OK);
  EXPECT_EQ(graph->FilterCount(), 1u);
  EXPECT_EQ(engine->GetFilterGraph(back.ReleaseAndGetAddressOf()), com::E_UNEXPECTED);
}

// Stopping mid-stream, even while a photo is being decoded, returns with the
// threads joined; running again renders the show from the start.
TEST_F(RenderEngineTest, StoppingMidStreamAndRunningAgain) {
  PhotoShow show;
  // Six 1600x1200 photos, so decoding takes long enough for a stop to land in the middle of one.
  for (int i = 0; i < 6; ++i) show.photos.push_back(SolidJpeg(folder_ / ("big" + std::to_string(i) + ".jpg"), 1600, 1200, kGreen));
  show.audio = false;
  ComPtr<IRenderEngine> engine;
  ASSERT_EQ(com::CoCreateInstance(CLSID_RenderEngine, nullptr, com::CLSCTX_INPROC_SERVER, IRenderEngine::kIid,
                                  reinterpret_cast<void**>(engine.GetAddressOf())),
            com::S_OK);
  engine->SetTimelineObject(BuildShow(show).Get());
  ComPtr<IRenderEngine2> engine2;
  engine->QueryInterface(IRenderEngine2::kIid, reinterpret_cast<void**>(engine2.GetAddressOf()));
  engine2->SetResizerGUID(kStavrel);
  auto graph = EventGraph::Create();
  engine->SetFilterGraph(graph.Get());
  ASSERT_EQ(engine->ConnectFrontEnd(), com::S_OK);
  ComPtr<IPin> pin;
  engine->GetGroupOutputPin(0, pin.GetAddressOf());
  auto sink = ProbeSink::Create(MEDIATYPE_Video, false);
  graph->AddFilter(sink.Get(), u"sink");
  ASSERT_EQ(graph->ConnectDirect(pin.Get(), sink->Input(), nullptr), com::S_OK);

  // Stops after 0, 1 and 40 delivered frames, where 0 stops as soon as the wait returns. Each
  // count is measured from the samples already kept before that run.
  for (size_t stopAfter : {0u, 1u, 40u}) {
    SCOPED_TRACE(stopAfter);
    const size_t before = sink->Samples().size();
    ASSERT_EQ(graph->Run(), com::S_OK);
    ASSERT_TRUE(sink->WaitForSamples(before + stopAfter, kLimit));
    EXPECT_EQ(graph->Stop(), com::S_OK);
    // A stop is not the end of the stream, so no end of stream may be sent.
    EXPECT_FALSE(sink->Ended());
  }
  const size_t before = sink->Samples().size();
  ASSERT_EQ(graph->Run(), com::S_OK);
  ASSERT_TRUE(sink->WaitForEnd(kLimit));
  graph->Stop();
  const auto samples = sink->Samples();
  // The final run must deliver every frame starting before 7 s, beginning at time 0, so the
  // earlier stops leave no position behind.
  EXPECT_EQ(samples.size() - before, static_cast<size_t>(FrameAt(7.0))) << "the whole show, from its start";
  EXPECT_EQ(samples[before].start, 0);
  // No error or other event was recorded by any of the runs.
  EXPECT_TRUE(graph->Events().empty());
  engine->ScrapIt();
}

// A photo or music that cannot be decoded stops the render with an error
// event naming the file and the reason; the stream does not end normally.
TEST_F(RenderEngineTest, AnUndecodablePhotoStopsTheRenderWithAnEventNamingIt) {
  // Halves a file on disk and returns its path, leaving an image cut off mid-data.
  auto cut = [](const std::string& path) {
    auto bytes = ReadBytes(path);
    bytes.resize(bytes.size() / 2);
    WriteBytes(path, bytes);
    return path;
  };
  struct Case {
    const char* what;
    std::function<std::string()> make;
    const char* reason;
  };
  // Each case writes one bad file and names the reason text its error event must contain; the file
  // always replaces photo 1.
  const Case cases[] = {
      {"truncated", [&] { return cut(SplitJpeg(folder_ / "cut.jpg", 800, 600, kRed, kBlue)); }, "truncated"},
      {"zero bytes", [&] { WriteBytes(folder_ / "zero.jpg", {}); return folder_ / "zero.jpg"; }, "empty"},
      {"not an image", [&] { WriteBytes(folder_ / "notes.jpg", {'h', 'i'}); return folder_ / "notes.jpg"; },
       "not a picture"},
      {"a folder named x.jpg", [&] { ::mkdir((folder_ / "x.jpg").c_str(), 0755); return folder_ / "x.jpg"; },
       "folder"},
      {"absurd dimensions",
       [&] {
         // A small valid JPEG whose stated size is rewritten to 65000x65000.
         WriteBytes(folder_ / "huge.jpg", WithJpegSize(EncodeJpeg(16, 16, [](int, int) { return kRed; }), 65000, 65000));
         return folder_ / "huge.jpg";
       },
       "too large"},
      {"unsupported bit depth",
       [&] {
         SolidBmp(folder_ / "b.bmp", 8, 8, kRed, false);
         auto bytes = ReadBytes(folder_ / "b.bmp");
         // Offset 28 of a BMP file is the info header's bits-per-pixel field; it is set to 2.
         bytes[28] = 2;
         WriteBytes(folder_ / "b.bmp", bytes);
         return folder_ / "b.bmp";
       },
       "unsupported bit depth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhotoShow show = ThreeColours(3);
    const std::string bad = c.make();
    show.photos[1] = bad;
    Render r = Run(show);
    // Exactly one error-abort event per bad file.
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].result, VFW_E_INVALID_FILE_FORMAT);
    // The path must appear in double quotes within the event text.
    EXPECT_NE(r.errors[0].text.find("\"" + bad + "\""), std::string::npos) << r.errors[0].text;
    EXPECT_NE(r.errors[0].text.find(c.reason), std::string::npos) << r.errors[0].text;
    EXPECT_FALSE(r.video->Ended()) << "no end of stream after an error";
    // Photo 1 is due at 1 s, so at most FrameAt(1.0) = 30 frames, those of photo 0, may be
    // delivered.
    EXPECT_LE(r.video->Samples().size(), static_cast<size_t>(FrameAt(1.0))) << "stopped where photo 1 was due";
  }
}

TEST_F(RenderEngineTest, UndecodableMusicStopsTheRenderWithAnEventNamingIt) {
  const AudioFiles& files = AudioFiles::Get();
  ASSERT_TRUE(files.made);
  PhotoShow show = ThreeColours(3);
  show.audio = true;
  show.music = files.notMusic;
  // One copy covering the whole 4 s timeline, so the bad file is read from the start.
  show.copies = {{0, 40'000'000, 0, 40'000'000}};
  Render r = Run(show);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].text.find("\"" + files.notMusic + "\""), std::string::npos) << r.errors[0].text;
  EXPECT_FALSE(r.audio->Ended());

  // Music without an audio stream is silence, not an error.
  show.music = files.videoOnly;
  // The same show with a file that has only video: the audio group still delivers all 176,400
  // frames, as silence.
  Render silent = Run(show);
  EXPECT_TRUE(silent.errors.empty());
  EXPECT_TRUE(silent.audio->Ended());
  EXPECT_EQ(silent.statistics.audioFramesDelivered, 4 * 44100);
}

// 300 photos of 1600x1200 (three files, each used a hundred times) at
// 320x240: each decoded once, and what is held does not grow with the
// number of photos.
TEST_F(RenderEngineTest, MemoryStaysFlatOverThreeHundredPhotos) {
  const std::string files[] = {SolidJpeg(folder_ / "a.jpg", 1600, 1200, kRed),
                               SolidJpeg(folder_ / "b.jpg", 1600, 1200, kGreen),
                               SolidJpeg(folder_ / "c.jpg", 1600, 1200, kBlue)};
  PhotoShow show;
  show.width = 320;
  show.height = 240;
  // 0.2 s per photo, so the 300 photos make a 60 s show.
  show.photoTime = 2'000'000;  // 0.2 s
  // Three files repeated; photosDecoded is still expected to reach 300, one decode per photo slot.
  for (int i = 0; i < 300; ++i) show.photos.push_back(files[i % 3]);
  show.audio = false;
  long early = 0;
  // keepVideo is false so that kept frames do not add to the resident size.
  Render r = Run(show, kStavrel, false, [&](Render& running) {
    // 300 frames is about 10 s, or about 50 photos at 0.2 s each; the reading taken here is the
    // baseline.
    running.video->WaitForSamples(300, kLimit);  // about 50 photos in
    early = ResidentKilobytes();
  });
  // Taken after Run has stopped the render and scrapped the front end.
  const long late = ResidentKilobytes();
  ASSERT_TRUE(r.errors.empty());
  ASSERT_TRUE(r.video->Ended());
  EXPECT_EQ(r.statistics.photosDecoded, 300);
  EXPECT_EQ(r.statistics.photosResized, 300);
  // picturesHeldPeak counts the decoded pictures held at once, which must not grow with the 300
  // photos.
  EXPECT_LE(r.statistics.picturesHeldPeak, 3) << "two on screen and one made ahead";
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back in quarantine, so resident
  // growth says nothing there; the pictures held above still do.
  EXPECT_LT(late - early, 30 * 1024) << "kB resident growth from photo 50 to photo 300";
#else
  (void)late;
#endif
}

}  // namespace
