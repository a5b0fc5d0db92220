/*
 * Lays out the editing timeline that the render engine renders. The video group gets one track per
 * photo, with an optional transition on each, and the audio group holds the music repeated or
 * trimmed to the movie length. BuildMovieTimeline plans the frame size and show length, then
 * creates the timeline and an RGB24 video group. It probes the music's length with a media
 * detector, reconciles the lengths, then lays out the photos and the music in that order.
 * Photo-layout failures are fatal and go through Fail, while music layout checks nothing. The
 * timeline and detector are kept in the CompositionRun so they outlive the call.
 */
#include "composition/timeline_plan.h"

#include <cstring>

#include "inputs/path_text.h"
#include "platform/com/com.h"
#include "platform/media/media_det.h"
#include "platform/media/guids.h"
#include "platform/system/text.h"

namespace quenlay {

using namespace dshow;
using com::ComPtr;
using com::FAILED;
using com::SUCCEEDED;
using com::S_OK;
using com::E_POINTER;
using com::E_FAIL;

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
// The entry "640x480" of the size list, enlarged by half rather than doubled.
constexpr int k640x480SizeIndex = 1;

REFERENCE_TIME Seconds(int64_t seconds) { return seconds * kUnitsPerSecond; }

std::u16string Wide(const std::string& path) { return platform::Utf8ToUtf16(path); }

// Shows a fatal failure of this phase and returns the window to idle.
bool Fail(ProgramState& state, WindowPort& port, const char* text) {
  if (text) ShowErrorBox(port, QString::fromUtf8(text));
  SetIdleState(state, port, true);
  return false;
}

// The frames the render engine produces: 24-bit RGB in a video-info block,
// rows rounded up to 4 bytes. The format block is task memory, freed once
// the group has taken its copy.
bool SetVideoGroupType(IAMTimelineGroup* group, int width, int height, HRESULT* result) {
  // Each row is rounded up to a multiple of 4 bytes. Example: width 641 gives 641 × 3 = 1923
  // bytes, then (1923 + 3) & ~3 = 1924; at height 480 the image is 923,520 bytes.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageSize = stride * static_cast<DWORD>(height);
  auto* format = static_cast<VIDEOINFOHEADER*>(com::CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  // When allocation fails, *result is not set, and the caller fails without a message.
  if (!format) return false;
  std::memset(format, 0, sizeof *format);
  format->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format->bmiHeader.biWidth = width;
  // A positive height describes a bottom-up bitmap.
  format->bmiHeader.biHeight = height;
  format->bmiHeader.biPlanes = 1;
  format->bmiHeader.biBitCount = 24;
  format->bmiHeader.biCompression = BI_RGB;
  format->bmiHeader.biSizeImage = imageSize;

  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = imageSize;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof(VIDEOINFOHEADER);
  type.pbFormat = reinterpret_cast<BYTE*>(format);
  *result = group->SetMediaType(&type);
  com::CoTaskMemFree(format);
  return true;
}

// A fatal failure of the detector: its own text, then the music file and
// what is wrong with it, which the text alone does not tell.
bool FailOnMusic(ProgramState& state, WindowPort& port, const char* text) {
  const std::string& music = state.musicPaths.front();
  ShowErrorBox(port, QString::fromUtf8(text) + QStringLiteral("\r\n\r\nCannot use the music \"%1\": %2")
                                                    .arg(PathText(music), QString::fromStdString(MediaFileFault(music))));
  SetIdleState(state, port, true);
  return false;
}

// Probes the music's length: the last audio stream's length in seconds, 0
// when it cannot be learnt. False after a fatal detector failure.
bool ProbeMusic(ProgramState& state, WindowPort& port, CompositionRun& run, double* musicSeconds) {
  *musicSeconds = 0;
  // Failing to create the detector is not fatal: the message is shown, true is returned and the
  // music length stays 0.
  if (FAILED(com::CoCreateInstance(CLSID_MediaDet, nullptr, com::CLSCTX_ALL,
                                   IID_PPV_ARGS(&run.detector)))) {
    ShowAppMessage(port, QStringLiteral("Could not create CLSID_MediaDet"));
    return true;
  }
  const std::u16string music = Wide(state.musicPaths.front());
  if (FAILED(run.detector->put_Filename(music.c_str()))) return FailOnMusic(state, port, "Failed to put filename");
  LONG streams = 0;
  if (FAILED(run.detector->get_OutputStreams(&streams)))
    return FailOnMusic(state, port, "Failed to get output streams");
  // Every stream is visited, and a later audio stream's length overwrites an earlier one. Any
  // detector error on a stream is fatal.
  for (LONG i = 0; i < streams; ++i) {
    if (FAILED(run.detector->put_CurrentStream(i))) return FailOnMusic(state, port, "Failed to put current stream");
    GUID major{};
    if (FAILED(run.detector->get_StreamType(&major))) return FailOnMusic(state, port, "Failed to get stream type");
    if (major == MEDIATYPE_Audio) {
      double length = 0;
      if (SUCCEEDED(run.detector->get_StreamLength(&length))) *musicSeconds = length;
    }
  }
  return true;
}

// Effect 1 uses the color source for every photo. Effect 2 alternates: even indices get DxtJpeg
// and odd indices get the color source. Any other value gets DxtJpeg. This is called only for a
// nonzero effect.
GUID TransitionClass(int motionEffect, size_t photoIndex) {
  switch (motionEffect) {
    case 1:
      return CLSID_ColorSource;
    case 2:
      return photoIndex % 2 == 0 ? CLSID_DxtJpeg : CLSID_ColorSource;
    default:
      return CLSID_DxtJpeg;
  }
}

bool LayOutPhotos(ProgramState& state, WindowPort& port, CompositionRun& run, IAMTimelineComp* composition,
                  const TimelinePlan& plan) {
  const MovieOptions& options = state.options;
  const int64_t d = options.photoSeconds;
  const size_t count = state.photoPaths.size();
  for (size_t i = 0; i < count; ++i) {
    ComPtr<IAMTimelineObj> track;
    if (FAILED(run.timeline->CreateEmptyNode(track.ReleaseAndGetAddressOf(), TIMELINE_MAJOR_TYPE_TRACK)))
      return Fail(state, port, "Could not create empty track");
    // An index of -1 places the new track after the existing ones.
    if (FAILED(composition->VTrackInsBefore(track.Get(), -1))) return Fail(state, port, "Could not insert track");

    ComPtr<IAMTimelineObj> source;
    if (FAILED(run.timeline->CreateEmptyNode(source.ReleaseAndGetAddressOf(), TIMELINE_MAJOR_TYPE_SOURCE)))
      return Fail(state, port, "Could not create the timeline source");
    // Each photo spans two photo lengths, overlapping the next photo by d. Example with d = 5:
    // photo 0 runs 0–10 s and photo 1 runs 5–15 s. The last photo instead ends at movieSeconds +
    // d; with 3 photos and movieSeconds 20, it runs 10–25 s.
    const REFERENCE_TIME start = Seconds(static_cast<int64_t>(i) * d);
    REFERENCE_TIME stop = Seconds(static_cast<int64_t>(i + 2) * d);
    if (i == count - 1) stop = Seconds(plan.movieSeconds + d);
    ComPtr<IAMTimelineSrc> sourceSettings;
    HRESULT hr = source.As(&sourceSettings);
    if (SUCCEEDED(hr)) {
      const std::u16string name = Wide(state.photoPaths[i]);
      hr = source->SetStartStop(start, stop);
      // The media times run from 0 to the span's length, so each photo is shown for its own span.
      const HRESULT timesResult = sourceSettings->SetMediaTimes(0, stop - start);
      const HRESULT nameResult = sourceSettings->SetMediaName(name.c_str());
      // The first failure is kept, in this order: start/stop, then media times, then name.
      if (SUCCEEDED(hr)) hr = FAILED(timesResult) ? timesResult : nameResult;
    }
    if (FAILED(hr)) return Fail(state, port, "Could not configure media source");
    // Preserve aspect letterboxes; Stretch covers the frame and cuts what
    // overhangs. Neither distorts the photo.
    sourceSettings->SetStretchMode(options.fitMode == 1 ? RESIZEF_PRESERVEASPECTRATIO
                                                        : RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX);
    ComPtr<IAMTimelineTrack> trackSources;
    if (FAILED(track.As(&trackSources)) || FAILED(trackSources->SrcAdd(source.Get())))
      return Fail(state, port, "Could not add source to track");

    // Effect 0 means no transitions at all.
    if (options.motionEffect == 0) continue;
    ComPtr<IAMTimelineObj> transition;
    if (FAILED(run.timeline->CreateEmptyNode(transition.ReleaseAndGetAddressOf(),
                                             TIMELINE_MAJOR_TYPE_TRANSITION)))
      return Fail(state, port, "Could not create transition effect");
    ComPtr<IAMTimelineTransable> transitions;
    hr = transition->SetSubObjectGUID(TransitionClass(options.motionEffect, i));
    const HRESULT timesResult =
        transition->SetStartStop(Seconds(static_cast<int64_t>(i) * d), Seconds(static_cast<int64_t>(i + 1) * d));
    HRESULT addResult = track.As(&transitions);
    if (SUCCEEDED(addResult)) addResult = transitions->TransAdd(transition.Get());
    // All three results are checked together, and any failure is fatal.
    if (FAILED(hr) || FAILED(timesResult) || FAILED(addResult))
      return Fail(state, port, "Could not configure transition object");
  }
  return true;
}

// Results here go untested: a broken audio group shows up when the graph is
// connected or run.
void LayOutMusic(ProgramState& state, CompositionRun& run, const TimelinePlan& plan) {
  ComPtr<IAMTimelineObj> groupNode;
  run.timeline->CreateEmptyNode(groupNode.ReleaseAndGetAddressOf(), TIMELINE_MAJOR_TYPE_GROUP);
  if (!groupNode) return;
  ComPtr<IAMTimelineGroup> group;
  groupNode.As(&group);
  if (group) {
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 1;
    group->SetMediaType(&type);
    group->SetOutputFPS(state.options.frameRate);
  }
  run.timeline->AddGroup(groupNode.Get());
  ComPtr<IAMTimelineComp> composition;
  groupNode.As(&composition);
  if (!composition) return;

  // The copies are capped at 70.
  const int repeats = std::min(plan.musicRepeats, kMaxMusicCopies);
  const double m = plan.musicSeconds * kUnitsPerSecond;
  const REFERENCE_TIME movieEnd = Seconds(plan.movieSeconds);
  REFERENCE_TIME start = 0;
  // A single copy spans the whole movie, trimming longer music. Otherwise each copy is m long and
  // the last one ends at movieEnd. Example: 30 s of music, a 70 s show, not whole: 3 copies at
  // 0–30, 30–60 and 60–70, the last with media stop 10 s.
  REFERENCE_TIME stop = repeats == 1 ? movieEnd : static_cast<REFERENCE_TIME>(m);
  const std::u16string name = Wide(state.musicPaths.front());
  for (int j = 0; j < repeats; ++j) {
    ComPtr<IAMTimelineObj> track;
    run.timeline->CreateEmptyNode(track.ReleaseAndGetAddressOf(), TIMELINE_MAJOR_TYPE_TRACK);
    if (!track) continue;
    composition->VTrackInsBefore(track.Get(), -1);
    ComPtr<IAMTimelineObj> source;
    run.timeline->CreateEmptyNode(source.ReleaseAndGetAddressOf(), TIMELINE_MAJOR_TYPE_SOURCE);
    REFERENCE_TIME mediaStop = repeats == 1 ? movieEnd : static_cast<REFERENCE_TIME>(m);
    if (j == repeats - 1 && j > 0) {
      stop = movieEnd;
      mediaStop = stop - start;
    }
    if (source) {
      source->SetStartStop(start, stop);
      ComPtr<IAMTimelineSrc> sourceSettings;
      if (SUCCEEDED(source.As(&sourceSettings))) {
        sourceSettings->SetMediaName(name.c_str());
        sourceSettings->SetMediaTimes(0, mediaStop);
      }
      ComPtr<IAMTimelineTrack> trackSources;
      if (SUCCEEDED(track.As(&trackSources))) trackSources->SrcAdd(source.Get());
    }
    // start and stop advance in double, so fractional music lengths accumulate without rounding
    // each step.
    start = static_cast<REFERENCE_TIME>(static_cast<double>(start) + m);
    stop = static_cast<REFERENCE_TIME>(static_cast<double>(stop) + m);
  }
}

}  // namespace

void PlanGroupSize(const MovieOptions& options, int* width, int* height) {
  *width = options.frameWidth;
  *height = options.frameHeight;
  if (!options.highQuality) return;
  // Example: the 640x480 entry becomes 960x720. Any other size, such as 320x240, is doubled to
  // 640x480.
  if (options.sizeIndex == k640x480SizeIndex) {
    *width = *width * 3 / 2;
    *height = *height * 3 / 2;
  } else {
    *width *= 2;
    *height *= 2;
  }
}

void ReconcileLengths(TimelinePlan& plan, bool playWholeMusic) {
  const int t = plan.showSeconds;
  const double l = plan.musicSeconds;
  plan.musicRepeats = 1;
  plan.movieSeconds = t;
  // Music longer than the show stretches the movie to the music only when the whole music is to
  // play. Otherwise the movie stays at the show length, with a single trimmed copy. A music length
  // of 0 takes neither branch.
  if (t < l && playWholeMusic) {
    plan.movieSeconds = static_cast<int>(l);
  } else if (l < t && l > 0) {
    // This rounds up, so repeats = ceil(t / l). Example: t = 70, l = 30 gives 2, and 60 < 70
    // raises it to 3.
    int repeats = static_cast<int>(t / l);
    if (repeats * l < t) ++repeats;
    plan.musicRepeats = repeats;
    // Truncated to whole seconds. Example: l = 30.5 with 3 repeats gives 91.5, stored as 91.
    if (playWholeMusic) plan.movieSeconds = static_cast<int>(repeats * l);
  }
}

bool BuildMovieTimeline(ProgramState& state, WindowPort& port, CompositionRun& run, TimelinePlan* planOut) {
  const MovieOptions& options = state.options;
  TimelinePlan plan;
  PlanGroupSize(options, &plan.groupWidth, &plan.groupHeight);
  // Example: 3 photos at 5 s each give (3 + 1) × 5 = 20 s.
  plan.showSeconds = static_cast<int>(state.photoPaths.size() + 1) * options.photoSeconds;

  if (FAILED(com::CoCreateInstance(CLSID_AMTimeline, nullptr, com::CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&run.timeline))))
    return Fail(state, port, "Could not create timeline");
  run.timeline->SetDefaultFPS(options.frameRate);

  ComPtr<IAMTimelineObj> videoGroupNode;
  if (FAILED(run.timeline->CreateEmptyNode(videoGroupNode.ReleaseAndGetAddressOf(), TIMELINE_MAJOR_TYPE_GROUP)))
    return Fail(state, port, "Could not create empty node");
  ComPtr<IAMTimelineGroup> videoGroup;
  HRESULT hr = videoGroupNode.As(&videoGroup);
  if (SUCCEEDED(hr)) {
    HRESULT typeResult = S_OK;
    if (!SetVideoGroupType(videoGroup.Get(), plan.groupWidth, plan.groupHeight, &typeResult))
      return Fail(state, port, nullptr);
    const HRESULT rateResult = videoGroup->SetOutputFPS(options.frameRate);
    const HRESULT previewResult = videoGroup->SetPreviewMode(TRUE);
    // The first failure is reported, in this order: media type, frame rate, then preview mode.
    hr = FAILED(typeResult) ? typeResult : FAILED(rateResult) ? rateResult : previewResult;
  }
  if (FAILED(hr)) return Fail(state, port, "Could not set media type");
  port.SetProgress(1);

  if (FAILED(run.timeline->AddGroup(videoGroupNode.Get()))) return Fail(state, port, "Could not add video group");
  ComPtr<IAMTimelineComp> videoComposition;
  videoGroupNode.As(&videoComposition);

  // The music must be probed before the lengths are reconciled, and planOut receives the plan
  // before any layout.
  if (!ProbeMusic(state, port, run, &plan.musicSeconds)) return false;
  ReconcileLengths(plan, options.playWholeMusic != 0);
  if (planOut) *planOut = plan;

  // A video group without the composition interface fails here, after the music has been probed.
  if (!videoComposition) return Fail(state, port, "Could not insert track");
  if (!LayOutPhotos(state, port, run, videoComposition.Get(), plan)) return false;
  videoComposition.Reset();
  LayOutMusic(state, run, plan);
  return true;
}

}  // namespace quenlay
