// What the render engine makes of a timeline: read once, through the
// timeline's own interfaces, when the front end is connected, and never
// changed afterwards (the streaming threads share it without a lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/filters/media_type.h"
#include "platform/media/interfaces.h"
#include "platform/media/music_source.h"

namespace dshow {

enum class WipeDirection {
  kLeftToRight,  // the SMPTE wipe (CLSID_DxtJpeg) and unknown transition classes
  kRightToLeft,  // the Move Left kind (CLSID_ColorSource)
};

struct PhotoPlan {
  std::string path;  // UTF-8
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  int stretchMode = RESIZEF_STRETCH;
  int track = 0;
};

struct TransitionPlan {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  WipeDirection direction = WipeDirection::kLeftToRight;
};

// One track of a video group, the lowest first: its photos (indices into
// GroupPlan::photos, by start) and its transitions (by start).
struct TrackPlan {
  std::vector<int> photos;
  std::vector<TransitionPlan> transitions;
};

struct GroupPlan {
  bool video = false;
  CMediaType outputType;  // what the group's pin delivers
  // Video: the frame size and rate (frame n starts at n * 10^7 * rateDen / rateNum).
  int width = 0;
  int height = 0;
  int64_t rateNum = 30000;
  int64_t rateDen = 1001;
  std::vector<PhotoPlan> photos;  // by start, then track
  std::vector<TrackPlan> tracks;
  // Audio.
  std::vector<MusicClip> clips;
};

struct RenderPlan {
  REFERENCE_TIME duration = 0;  // the timeline's; every stream lasts this long
  std::vector<GroupPlan> groups;
};

// Reads the timeline. Fails with VFW_E_INVALIDMEDIATYPE for a group whose
// type the engine cannot deliver (video must be uncompressed 24-bit RGB in
// the VideoInfo format, bottom-up, at most 16384 pixels a side) and with the
// timeline's own failures otherwise.
HRESULT ReadRenderPlan(IAMTimeline* timeline, RenderPlan* plan);

// The start of video frame n (100-ns units), truncated.
REFERENCE_TIME FrameStart(const GroupPlan& group, int64_t n);
// The number of frames whose start lies before the duration.
int64_t FrameCount(const GroupPlan& group, REFERENCE_TIME duration);

}  // namespace dshow
