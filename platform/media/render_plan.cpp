/*
 * Builds a RenderPlan from a timeline by walking it through its COM interfaces, and supplies the
 * frame timing arithmetic. ReadRenderPlan clears the plan and hands each group to ReadGroup.
 * ReadGroup sets the frame rate and the pin's output type, then uses ReadComposition to descend
 * into nested compositions in place; each track goes to ReadTrack, which appends photos or music
 * clips and that track's transitions. ReadGroup finally orders the photos by start, then by track,
 * and fills each track's list of photo indices.
 */
#include "platform/media/render_plan.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/com/com_ptr.h"
#include "platform/filters/guids.h"
#include "platform/media/guids.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

using com::ComPtr;

// Bounds each side so the image size fits in a DWORD: 16384 * 3 bytes per row times 16384 rows is
// about 805 million.
constexpr int kMaxSide = 16384;

template <class T>
HRESULT Query(IUnknown* object, ComPtr<T>* out) {
  return object->QueryInterface(T::kIid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
}

// 29.97 and its kin are the NTSC rates n * 1000 / 1001; other rates are kept
// to a thousandth.
void RateOf(double fps, int64_t* num, int64_t* den) {
  // Snaps to an NTSC rate when fps * 1.001 lies within 0.002 of a whole number: 29.97 gives
  // 29.99997, so the rate is 30000/1001. For 25, the result 25.025 is too far off, so the rate is
  // 25000/1000. The >= 1 check keeps the numerator from being zero.
  const double ntsc = fps * 1001.0 / 1000.0;
  if (std::fabs(ntsc - std::round(ntsc)) < 0.002 && std::round(ntsc) >= 1) {
    *num = static_cast<int64_t>(std::round(ntsc)) * 1000;
    *den = 1001;
  } else {
    *num = std::max<int64_t>(1, static_cast<int64_t>(std::llround(fps * 1000)));
    *den = 1000;
  }
}

HRESULT VideoOutputType(const AM_MEDIA_TYPE& group, GroupPlan* plan) {
  const VIDEOINFOHEADER* info = VideoInfo(group);
  if (group.subtype != MEDIASUBTYPE_RGB24 || !info) return VFW_E_INVALIDMEDIATYPE;
  const BITMAPINFOHEADER& bmi = info->bmiHeader;
  if (bmi.biBitCount != 24 || bmi.biCompression != BI_RGB || bmi.biWidth <= 0 || bmi.biHeight <= 0 ||
      bmi.biWidth > kMaxSide || bmi.biHeight > kMaxSide) {
    return VFW_E_INVALIDMEDIATYPE;
  }
  HRESULT hr = plan->outputType.Set(group);
  if (com::FAILED(hr)) return hr;
  plan->width = bmi.biWidth;
  plan->height = bmi.biHeight;
  VIDEOINFOHEADER* out = plan->outputType.Video();
  // Rows are padded to a multiple of 4 bytes, so a width of 101 gives 303 bytes per row, rounded
  // up to 304.
  const DWORD image = static_cast<DWORD>(((plan->width * 3 + 3) & ~3) * plan->height);
  out->bmiHeader.biSizeImage = image;
  // Relies on ReadGroup having called RateOf first. The result is rounded to the nearest 100-ns
  // unit: at 30000/1001 it is 333667.
  out->AvgTimePerFrame = (10'000'000 * plan->rateDen + plan->rateNum / 2) / plan->rateNum;
  plan->outputType.bFixedSizeSamples = TRUE;
  plan->outputType.bTemporalCompression = FALSE;
  plan->outputType.lSampleSize = image;
  return com::S_OK;
}

HRESULT AudioOutputType(GroupPlan* plan) {
  CMediaType& type = plan->outputType;
  type.Clear();
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  // One sample frame holds a 16-bit value for each channel.
  type.lSampleSize = kMusicChannels * 2;
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wave) return com::E_OUTOFMEMORY;
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = kMusicChannels;
  wave->nSamplesPerSec = kMusicRate;
  wave->wBitsPerSample = 16;
  wave->nBlockAlign = kMusicChannels * 2;
  wave->nAvgBytesPerSec = kMusicRate * wave->nBlockAlign;
  wave->cbSize = 0;
  return com::S_OK;
}

// Walks the members of a track: GetNextSrc/GetNextTrans from time 0 on.
template <class Next>
HRESULT ForEachMember(LONG count, Next next, const std::function<HRESULT(IAMTimelineObj*)>& visit) {
  REFERENCE_TIME time = 0;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IAMTimelineObj> member;
    REFERENCE_TIME at = time;
    HRESULT hr = next(member.GetAddressOf(), &at);
    if (com::FAILED(hr)) return hr;
    // S_FALSE or a null member means there are no more members, so the walk ends early without
    // failing, even when `count` promised more.
    if (hr != com::S_OK || !member) break;
    REFERENCE_TIME start = 0, stop = 0;
    member->GetStartStop(&start, &stop);
    hr = visit(member.Get());
    if (com::FAILED(hr)) return hr;
    // A member of no length would be found again.
    time = std::max(at, start + 1);
  }
  return com::S_OK;
}

HRESULT ReadTrack(IAMTimelineObj* node, int trackIndex, GroupPlan* plan) {
  ComPtr<IAMTimelineTrack> track;
  HRESULT hr = Query(node, &track);
  if (com::FAILED(hr)) return hr;
  TrackPlan trackPlan;
  LONG count = 0;
  track->GetSourcesCount(&count);
  hr = ForEachMember(
      count, [&](IAMTimelineObj** m, REFERENCE_TIME* t) { return track->GetNextSrc(m, t); },
      [&](IAMTimelineObj* member) -> HRESULT {
        ComPtr<IAMTimelineSrc> source;
        HRESULT r = Query(member, &source);
        if (com::FAILED(r)) return r;
        BSTR name = nullptr;
        r = source->GetMediaName(&name);
        if (com::FAILED(r)) return r;
        // A null name becomes an empty path rather than an error.
        std::string path = platform::Utf16ToUtf8(name ? std::u16string_view(name, com::SysStringLen(name)) : u"");
        com::SysFreeString(name);
        REFERENCE_TIME start = 0, stop = 0, mediaStart = 0, mediaStop = 0;
        member->GetStartStop(&start, &stop);
        source->GetMediaTimes(&mediaStart, &mediaStop);
        // ReadGroup sets `video` before it reads the composition, so the group's type decides
        // whether a source becomes a photo or a music clip.
        if (plan->video) {
          PhotoPlan photo;
          photo.path = std::move(path);
          photo.start = start;
          photo.stop = stop;
          source->GetStretchMode(&photo.stretchMode);
          photo.track = trackIndex;
          plan->photos.push_back(std::move(photo));
        } else {
          MusicClip clip;
          clip.path = std::move(path);
          // Timeline times are converted to music frames. mediaSkip is where the clip begins
          // within its file, and mediaFrames is how much of the file it plays.
          clip.firstFrame = MusicFramesAt(start);
          clip.lastFrame = MusicFramesAt(stop);
          clip.mediaSkip = MusicFramesAt(mediaStart);
          clip.mediaFrames = MusicFramesAt(mediaStop - mediaStart);
          plan->clips.push_back(std::move(clip));
        }
        return com::S_OK;
      });
  if (com::FAILED(hr)) return hr;

  ComPtr<IAMTimelineTransable> transable;
  // Only video tracks that answer IAMTimelineTransable have their transitions read. If the query
  // fails, the track simply has none.
  if (plan->video && com::SUCCEEDED(Query(node, &transable))) {
    transable->TransGetCount(&count);
    hr = ForEachMember(
        count, [&](IAMTimelineObj** m, REFERENCE_TIME* t) { return transable->GetNextTrans(m, t); },
        [&](IAMTimelineObj* member) -> HRESULT {
          TransitionPlan transition;
          member->GetStartStop(&transition.start, &transition.stop);
          GUID effect{};
          member->GetSubObjectGUID(&effect);
          // Only CLSID_ColorSource wipes right to left; every other effect class wipes left to
          // right.
          transition.direction =
              effect == CLSID_ColorSource ? WipeDirection::kRightToLeft : WipeDirection::kLeftToRight;
          // A transition with no length, or with its stop before its start, is dropped.
          if (transition.stop > transition.start) trackPlan.transitions.push_back(transition);
          return com::S_OK;
        });
    if (com::FAILED(hr)) return hr;
  }
  plan->tracks.push_back(std::move(trackPlan));
  return com::S_OK;
}

// The tracks of a composition in priority order, nested compositions in place.
HRESULT ReadComposition(IAMTimelineObj* node, GroupPlan* plan) {
  ComPtr<IAMTimelineComp> comp;
  HRESULT hr = Query(node, &comp);
  if (com::FAILED(hr)) return hr;
  LONG count = 0;
  hr = comp->VTrackGetCount(&count);
  if (com::FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IAMTimelineObj> child;
    hr = comp->GetVTrack(child.GetAddressOf(), i);
    if (com::FAILED(hr)) return hr;
    TIMELINE_MAJOR_TYPE kind{};
    child->GetTimelineType(&kind);
    hr = kind == TIMELINE_MAJOR_TYPE_COMPOSITE ? ReadComposition(child.Get(), plan)
                                               : ReadTrack(child.Get(), static_cast<int>(plan->tracks.size()), plan);
    if (com::FAILED(hr)) return hr;
  }
  return com::S_OK;
}

HRESULT ReadGroup(IAMTimelineObj* node, GroupPlan* plan) {
  ComPtr<IAMTimelineGroup> group;
  HRESULT hr = Query(node, &group);
  if (com::FAILED(hr)) return hr;
  AM_MEDIA_TYPE type{};
  hr = group->GetMediaType(&type);
  // Any failure to get the group's type is reported as a type the engine cannot deliver.
  if (com::FAILED(hr)) return VFW_E_INVALIDMEDIATYPE;
  double fps = 0;
  group->GetOutputFPS(&fps);
  // A rate of zero or below keeps the default 30000/1001.
  if (fps > 0) RateOf(fps, &plan->rateNum, &plan->rateDen);
  if (type.majortype == MEDIATYPE_Video) {
    plan->video = true;
    hr = VideoOutputType(type, plan);
  } else if (type.majortype == MEDIATYPE_Audio) {
    hr = AudioOutputType(plan);
  } else {
    hr = VFW_E_INVALIDMEDIATYPE;
  }
  FreeMediaType(type);
  if (com::FAILED(hr)) return hr;
  hr = ReadComposition(node, plan);
  if (com::FAILED(hr)) return hr;
  // Photo indices by start (then track); tracks refer to them.
  std::vector<int> order(plan->photos.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The sort is stable, so photos with the same start and track keep the order in which they were
  // read.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const PhotoPlan& pa = plan->photos[a];
    const PhotoPlan& pb = plan->photos[b];
    return pa.start != pb.start ? pa.start < pb.start : pa.track < pb.track;
  });
  std::vector<PhotoPlan> sorted;
  std::vector<int> newIndex(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    newIndex[order[i]] = static_cast<int>(i);
    sorted.push_back(std::move(plan->photos[order[i]]));
  }
  plan->photos = std::move(sorted);
  for (size_t i = 0; i < plan->photos.size(); ++i) {
    // The photos are now in sorted order, so each track's index list also comes out ordered by
    // start.
    plan->tracks[plan->photos[i].track].photos.push_back(static_cast<int>(i));
  }
  return com::S_OK;
}

}  // namespace

HRESULT ReadRenderPlan(IAMTimeline* timeline, RenderPlan* plan) {
  if (!timeline || !plan) return com::E_POINTER;
  *plan = RenderPlan{};
  HRESULT hr = timeline->GetDuration(&plan->duration);
  if (com::FAILED(hr)) return hr;
  LONG count = 0;
  hr = timeline->GetGroupCount(&count);
  if (com::FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IAMTimelineObj> node;
    hr = timeline->GetGroup(node.GetAddressOf(), i);
    if (com::FAILED(hr)) return hr;
    GroupPlan group;
    hr = ReadGroup(node.Get(), &group);
    if (com::FAILED(hr)) return hr;
    plan->groups.push_back(std::move(group));
  }
  return com::S_OK;
}

REFERENCE_TIME FrameStart(const GroupPlan& group, int64_t n) {
  // The product n * 10^7 * rateDen is taken in 128 bits so long streams cannot overflow. For
  // example, frame 30 at 30000/1001 starts at 10,010,000.
  return static_cast<REFERENCE_TIME>(static_cast<__int128>(n) * 10'000'000 * group.rateDen / group.rateNum);
}

int64_t FrameCount(const GroupPlan& group, REFERENCE_TIME duration) {
  if (duration <= 0) return 0;
  // The smallest n with FrameStart(n) >= duration.
  const __int128 scaled = static_cast<__int128>(duration) * group.rateNum;
  const __int128 unit = static_cast<__int128>(10'000'000) * group.rateDen;
  // This is a ceiling division. For one second (10^7) at 30000/1001, 3 * 10^11 / 1.001 * 10^10
  // gives 29.97, which rounds up to 30: frame 29 starts at 9,676,333, before the end, and frame 30
  // starts at 10,010,000, after it.
  return static_cast<int64_t>((scaled + unit - 1) / unit);
}

}  // namespace dshow
