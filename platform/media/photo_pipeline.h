// The photos of one video group made ready for composition: each decoded
// once (at the reduced scale that still covers the frame) and fitted into
// the frame once by the PhotoResizer, in order of their start, by worker
// threads that work at most kPhotosAhead photos ahead of what the
// composition has asked for (one worker per photo ahead).
//
// Memory: a fitted picture is held from when it is made until Release, so
// the pictures held are those on screen plus at most kPhotosAhead made
// ahead; the decoded photo is dropped as soon as it has been fitted.
//
// With one photo ahead the photos are decoded one after the other: a show
// of large photos into a small frame is bound by the decoding of one photo
// at a time. Two ahead decode two at once, for one more fitted picture held.
//
// Threads: Get, Release and Cancel are called by the video streaming thread;
// the worker initialises COM for itself (the resizers are created there).
// mutex_ guards every field below it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/photo_decoder.h"
#include "platform/media/render_plan.h"

namespace dshow {

class PhotoResizer;

inline constexpr int kPhotosAhead = 1;

// Counters of a render, updated from the streaming threads.
struct RenderCounters {
  std::atomic<int64_t> photosDecoded{0};
  std::atomic<int64_t> decodeMicroseconds{0};
  std::atomic<int64_t> photosResized{0};
  std::atomic<int64_t> builtinResizes{0};
  std::atomic<int64_t> picturesHeldPeak{0};
  std::atomic<int64_t> framesDelivered{0};
  std::atomic<int64_t> framesComposed{0};
  std::atomic<int64_t> framesReused{0};
  std::atomic<int64_t> audioFramesDelivered{0};
};

class PhotoPipeline {
 public:
  // group and counters must outlive the pipeline. Starts the worker.
  PhotoPipeline(const GroupPlan& group, const GUID& resizerClass, RenderCounters* counters);
  // Cancels and joins the worker.
  ~PhotoPipeline();
  PhotoPipeline(const PhotoPipeline&) = delete;
  PhotoPipeline& operator=(const PhotoPipeline&) = delete;

  // The fitted picture of photo `index`, waiting until it is made. Null
  // after Cancel, or on a failure with *error naming the file and reason.
  std::shared_ptr<const Picture> Get(int index, std::string* error);
  // Photo `index` will not be asked for (again): its picture is dropped, or
  // not kept when it is still being made.
  void Release(int index);
  // Ends every wait and stops the workers after their current photo.
  void Cancel();

 private:
  struct Result {
    std::shared_ptr<const Picture> picture;
    std::string error;
  };

  void Work();
  void Prepare(int index, PhotoResizer* resizer, Result* result);

  const GroupPlan& group_;
  const GUID resizerClass_;
  RenderCounters* const counters_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int requested_ = -1;           // the highest index asked for
  int next_ = 0;                 // the next index for a worker (below it: taken)
  std::set<int> making_;         // taken and not yet made
  std::map<int, Result> ready_;  // made and not yet released
  std::set<int> dropped_;        // released before they were made
  bool cancelled_ = false;
  int working_ = 0;              // workers not yet finished
  std::vector<std::thread> workers_;  // last: start once everything above is in place
};

}  // namespace dshow
