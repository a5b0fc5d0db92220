// The timeline plan, read back through the timeline's own interfaces: the
// group formats, each photo's span, stretch mode and transition, and the
// music trimmed or repeated against the show.
#include <gtest/gtest.h>

#include "composition/composition_driver.h"
#include "composition/timeline_plan.h"
#include "composition_fixture.h"
#include "platform/filters/media_type.h"
#include "platform/media/guids.h"

namespace composition_test {
namespace {

using namespace dshow;
using com::ComPtr;

// REFERENCE_TIME counts 100 ns units, so ten million make one second; Read divides every time by
// this.
constexpr REFERENCE_TIME kSecond = 10'000'000;

// One source on a track: where it sits on the timeline and which part of its media it plays. The
// defaulted == lets EXPECT_EQ compare spans, and operator<< prints them on failure.
struct Span {
  double start, stop;            // timeline, seconds
  double mediaStart, mediaStop;  // media times, seconds
  bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Span& s) {
  return out << s.start << ".." << s.stop << " (media " << s.mediaStart << ".." << s.mediaStop << ")";
}

struct Transition {
  GUID effect;
  double start, stop;
};

// What the timeline holds, group by group, track by track.
struct ReadBack {
  // Group 0 is read as video, whose format gives the width and height, and group 1 as audio, whose
  // major type is kept. photos and stretchModes line up index by index, one entry per source of
  // group 0.
  LONG groups = 0;
  int groupWidth = 0, groupHeight = 0;
  GUID audioMajor{};
  std::vector<Span> photos, music;
  std::vector<int> stretchModes;
  std::vector<std::vector<Transition>> transitions;  // per photo track
};

// A null object gives an empty pointer without any call; otherwise the pointer is what
// QueryInterface returns for T's interface id.
template <class T>
ComPtr<T> As(IUnknown* object) {
  ComPtr<T> out;
  if (object) object->QueryInterface(T::kIid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// Walks groups, then each group's tracks, then each track's sources. `at` goes in and out of
// GetNextSrc so each call continues from the last, and the loop stops at the first result other
// than S_OK. Return codes of the other calls are not checked, so a missing value reads as zero.
ReadBack Read(IAMTimeline* timeline) {
  ReadBack r;
  timeline->GetGroupCount(&r.groups);
  for (LONG g = 0; g < r.groups; ++g) {
    ComPtr<IAMTimelineObj> groupNode;
    timeline->GetGroup(groupNode.GetAddressOf(), g);
    AM_MEDIA_TYPE type{};
    As<IAMTimelineGroup>(groupNode.Get())->GetMediaType(&type);
    // Only the video group's format is read as a VIDEOINFOHEADER; a missing format block leaves
    // the size at 0.
    if (g == 0 && type.pbFormat) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
      r.groupWidth = info->bmiHeader.biWidth;
      r.groupHeight = info->bmiHeader.biHeight;
    }
    if (g == 1) r.audioMajor = type.majortype;
    // Releases the format block GetMediaType filled in; `type` is a fresh local on each pass.
    FreeMediaType(type);
    auto composition = As<IAMTimelineComp>(groupNode.Get());
    LONG tracks = 0;
    composition->VTrackGetCount(&tracks);
    for (LONG t = 0; t < tracks; ++t) {
      ComPtr<IAMTimelineObj> track;
      composition->GetVTrack(track.GetAddressOf(), t);
      REFERENCE_TIME at = 0;
      ComPtr<IAMTimelineObj> source;
      // ReleaseAndGetAddressOf drops the previous source before the call writes the next one into
      // the pointer.
      while (As<IAMTimelineTrack>(track.Get())->GetNextSrc(source.ReleaseAndGetAddressOf(), &at) == com::S_OK) {
        REFERENCE_TIME start, stop, mediaStart, mediaStop;
        source->GetStartStop(&start, &stop);
        auto settings = As<IAMTimelineSrc>(source.Get());
        settings->GetMediaTimes(&mediaStart, &mediaStop);
        const Span span{double(start) / kSecond, double(stop) / kSecond, double(mediaStart) / kSecond,
                        double(mediaStop) / kSecond};
        if (g == 0) {
          r.photos.push_back(span);
          int mode = -1;
          settings->GetStretchMode(&mode);
          r.stretchModes.push_back(mode);
        } else {
          r.music.push_back(span);
        }
      }
      // Transitions are only gathered for the photo group, so transitions holds one vector per
      // photo track.
      if (g != 0) continue;
      std::vector<Transition> found;
      REFERENCE_TIME tat = 0;
      ComPtr<IAMTimelineObj> transition;
      while (As<IAMTimelineTransable>(track.Get())->GetNextTrans(transition.ReleaseAndGetAddressOf(), &tat) ==
             com::S_OK) {
        REFERENCE_TIME start, stop;
        transition->GetStartStop(&start, &stop);
        GUID effect{};
        transition->GetSubObjectGUID(&effect);
        found.push_back({effect, double(start) / kSecond, double(stop) / kSecond});
      }
      r.transitions.push_back(found);
    }
  }
  return r;
}

class TimelinePlanTest : public CompositionFixture {
 protected:
  // Music of exactly `seconds` (8 kHz mono WAV, so the length is exact).
  void Music(double seconds) {
    const std::string path = scratch / "music.wav";
    ASSERT_TRUE(media_test::Ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t",
                                    std::to_string(seconds), path}));
    state.musicPaths = {path};
  }
  // The timeline is read back before run.Release(). A build that leaves no timeline gives an empty
  // ReadBack, and the failed EXPECT prints how many messages were shown.
  ReadBack Build(quenlay::TimelinePlan* plan = nullptr) {
    quenlay::CompositionRun run;
    EXPECT_TRUE(quenlay::BuildMovieTimeline(state, port, run, plan)) << port.MessageTexts().size();
    ReadBack r = run.timeline ? Read(run.timeline.Get()) : ReadBack{};
    run.Release();
    return r;
  }
};

// music_ is the expected list of music spans, and lastPhoto is the expected span of the final
// photo.
struct LengthCase {
  const char* name;
  int photos, seconds;
  double music;
  bool wholeMusic;
  int showSeconds, movieSeconds;
  std::vector<Span> music_;
  Span lastPhoto;
};

TEST_F(TimelinePlanTest, MusicTrimmedRepeatedOrLengthened) {
  // Worked example: 3 photos of 4 s give a show of (3+1)×4 = 16 s. The 30 s music, not played
  // whole, is cut to 0..16. Photo i spans i×4..(i+2)×4, overlapping the next by one slot. The last
  // photo spans 8..20, held 4 s past the 16 s movie.
  const LengthCase cases[] = {
      {"worked example", 3, 4, 30, false, 16, 16, {{0, 16, 0, 16}}, {8, 20, 0, 12}},
      {"one photo, long music", 1, 4, 60.5, false, 8, 8, {{0, 8, 0, 8}}, {0, 12, 0, 12}},
      {"one photo, whole music", 1, 4, 60.5, true, 8, 60, {{0, 60, 0, 60}}, {0, 64, 0, 64}},
      {"short music repeated", 5, 4, 10, false, 24, 24, {{0, 10, 0, 10}, {10, 20, 0, 10}, {20, 24, 0, 4}},
       {16, 28, 0, 12}},
      {"short music, whole copies", 5, 4, 10, true, 24, 30, {{0, 10, 0, 10}, {10, 20, 0, 10}, {20, 30, 0, 10}},
       {16, 34, 0, 18}},
      {"music as long as the show", 3, 2, 8, true, 8, 8, {{0, 8, 0, 8}}, {4, 10, 0, 6}},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    state.photoPaths.clear();
    MakePhotos(std::vector<Rgb>(c.photos, media_test::kRed), 16, 16);
    state.options.photoSeconds = c.seconds;
    state.options.playWholeMusic = c.wholeMusic;
    Music(c.music);
    quenlay::TimelinePlan plan;
    const ReadBack r = Build(&plan);
    EXPECT_EQ(plan.showSeconds, c.showSeconds);
    EXPECT_EQ(plan.movieSeconds, c.movieSeconds);
    EXPECT_EQ(r.music, c.music_);
    ASSERT_EQ(r.photos.size(), size_t(c.photos));
    EXPECT_EQ(r.photos.back(), c.lastPhoto);
    // Each photo but the last covers two slots, from its own start to the start of the photo after
    // the next, and plays its media from zero.
    for (int i = 0; i + 1 < c.photos; ++i)
      EXPECT_EQ(r.photos[i], (Span{double(i * c.seconds), double((i + 2) * c.seconds), 0, 2.0 * c.seconds}));
  }
}

TEST_F(TimelinePlanTest, ReconcilingTheLengths) {
  struct Case {
    int show;
    double music;
    bool whole;
    int repeats, movie;
  } cases[] = {
      {16, 30, false, 1, 16}, {8, 60.5, true, 1, 60}, {24, 10, false, 3, 24}, {24, 10, true, 3, 30},
      {24, 24, true, 1, 24},  {24, 0, true, 1, 24},   {24, 7, true, 4, 28},   {8, 0.1, false, 80, 8},
      {24, 2.5, true, 10, 25},
  };
  for (const Case& c : cases) {
    quenlay::TimelinePlan plan;
    plan.showSeconds = c.show;
    plan.musicSeconds = c.music;
    quenlay::ReconcileLengths(plan, c.whole);
    EXPECT_EQ(plan.musicRepeats, c.repeats) << c.show << " " << c.music;
    EXPECT_EQ(plan.movieSeconds, c.movie) << c.show << " " << c.music;
  }
}

TEST_F(TimelinePlanTest, MusicWithoutAudioOrWithTooManyCopies) {
  MakePhotos({media_test::kRed}, 16, 16);
  state.options.photoSeconds = 4;
  // No audio stream: one copy over the whole show.
  const std::string video = scratch / "video.avi";
  // A video with no audio stream stands in for the music here.
  ASSERT_TRUE(media_test::Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16:d=1", video}));
  state.musicPaths = {video};
  ReadBack r = Build();
  EXPECT_EQ(r.music, (std::vector<Span>{{0, 8, 0, 8}}));

  // A tenth of a second against 8 s: 70 copies, the 70th to the end.
  Music(0.1);
  r = Build();
  // ReconcileLengths counts 80 copies for 0.1 s against 8 s (see the table above). The built
  // timeline holds kMaxMusicCopies, and the last one runs to the show's end.
  ASSERT_EQ(r.music.size(), size_t(quenlay::kMaxMusicCopies));
  EXPECT_NEAR(r.music[68].start, 6.8, 1e-6);
  EXPECT_NEAR(r.music[69].start, 6.9, 1e-6);
  EXPECT_EQ(r.music[69].stop, 8);
}

TEST_F(TimelinePlanTest, GroupSizeAndFormat) {
  struct Case {
    int sizeIndex, width, height, highQuality, groupWidth, groupHeight;
  } cases[] = {
      {1, 640, 480, 1, 960, 720}, {0, 320, 240, 1, 640, 480}, {1, 640, 480, 0, 640, 480},
      {3, 176, 144, 1, 352, 288}, {0, 320, 240, 0, 320, 240},
  };
  MakePhotos({media_test::kRed}, 16, 16);
  Music(1);
  for (const Case& c : cases) {
    state.options.sizeIndex = c.sizeIndex;
    state.options.frameWidth = c.width;
    state.options.frameHeight = c.height;
    state.options.highQuality = c.highQuality;
    const ReadBack r = Build();
    EXPECT_EQ(r.groups, 2);
    EXPECT_EQ(r.groupWidth, c.groupWidth);
    EXPECT_EQ(r.groupHeight, c.groupHeight);
    EXPECT_EQ(r.audioMajor, MEDIATYPE_Audio);
  }
  // The port is not cleared between builds, so front() is the first position recorded by the first
  // build.
  EXPECT_EQ(port.progressPositions.front(), 1) << "the bar shows 1 once the video format is set";
}

TEST_F(TimelinePlanTest, TransitionsByEffectAndStretchByFit) {
  MakePhotos({media_test::kRed, media_test::kGreen, media_test::kBlue}, 16, 16);
  Music(1);
  struct Case {
    int effect;
    std::vector<GUID> effects;  // one per photo; none for None
  } cases[] = {
      {0, {}},
      {1, {CLSID_ColorSource, CLSID_ColorSource, CLSID_ColorSource}},
      {2, {CLSID_DxtJpeg, CLSID_ColorSource, CLSID_DxtJpeg}},
      {3, {CLSID_DxtJpeg, CLSID_DxtJpeg, CLSID_DxtJpeg}},
      {7, {CLSID_DxtJpeg, CLSID_DxtJpeg, CLSID_DxtJpeg}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    state.options.motionEffect = c.effect;
    const ReadBack r = Build();
    ASSERT_EQ(r.transitions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      if (c.effects.empty()) {
        EXPECT_TRUE(r.transitions[i].empty());
        continue;
      }
      ASSERT_EQ(r.transitions[i].size(), 1u);
      EXPECT_EQ(r.transitions[i][0].effect, c.effects[i]);
      // With the fixture's 2 s photos, transition i covers 2i..2(i+1), the first slot of photo i.
      EXPECT_EQ(r.transitions[i][0].start, 2.0 * i);
      EXPECT_EQ(r.transitions[i][0].stop, 2.0 * (i + 1));
    }
  }
  for (int fit : {0, 1}) {
    state.options.fitMode = fit;
    const ReadBack r = Build();
    // Fit 1 gives letterboxed aspect-preserving stretch, and fit 0 the mode without letterbox.
    EXPECT_EQ(r.stretchModes, std::vector<int>(3, fit == 1 ? RESIZEF_PRESERVEASPECTRATIO
                                                         : RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX));
  }
}

TEST_F(TimelinePlanTest, DetectorFailuresEndThePhase) {
  MakePhotos({media_test::kRed}, 16, 16);
  const std::string text = scratch / "notes.mp3";
  // Plain text under a music extension, so only reading its content can reject it.
  media_test::WriteBytes(text, {'n', 'o', 't', ' ', 'm', 'u', 's', 'i', 'c'});
  state.musicPaths = {text};
  quenlay::CompositionRun run;
  EXPECT_FALSE(quenlay::BuildMovieTimeline(state, port, run));
  // Release runs after a failed build too, freeing whatever the run already holds.
  run.Release();
  ASSERT_FALSE(port.Messages().empty());
  // The detector's own text first, then the file and what is wrong with it
  // (followed by the demuxer's reason, whose words are the library's).
  const std::string said = port.Messages().back().text.toStdString();
  EXPECT_TRUE(said.starts_with("Failed to put filename\r\n\r\nCannot use the music \"" + text +
                               "\": it cannot be read as music"))
      << said;
  EXPECT_EQ(port.Messages().back().caption, "Error");
  EXPECT_EQ(port.idleStates.back(), true);
}

TEST(ProgressTest, DivisorByMusicExtension) {
  const std::pair<const char*, int> cases[] = {
      {"/m/song.mp3", 4}, {"/m/song.WAV", 4}, {"/m/song.Mp3", 4}, {"/m/song.wma", 6}, {"/m/song.mpg", 6},
      {"/m/song.mpeg", 6}, {"song", 4},      {".mp3x", 4},        {"/m/a.b/song", 6}, {"/m/song.", 4},
  };
  for (const auto& [path, divisor] : cases) EXPECT_EQ(quenlay::ProgressDivisor(path), divisor) << path;
}

TEST(ProgressTest, PositionAgainstDurationAndDivisor) {
  const int64_t d = 100 * kSecond;
  struct Case {
    int64_t position;
    int divisor, percent;
  } cases[] = {
      {0, 4, 0}, {d, 4, 25}, {d, 6, 16}, {d * 4 * 8 / 10, 4, 80}, {d * 4, 4, 80}, {d * 10, 6, 80}, {d / 3, 4, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quenlay::CompositionProgress(c.position, d, c.divisor), c.percent) << c.position;
}

}  // namespace
}  // namespace composition_test
