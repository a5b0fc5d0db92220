/*
 * Runs kPhotosAhead worker threads that decode and fit the group's photos in index order, and
 * hands each result to the streaming thread through ready_, with one mutex and one condition
 * variable shared by all. Get raises requested_, which lets workers take indices up to requested_
 * + kPhotosAhead, then waits until its index is ready. Release frees a ready picture, or marks an
 * index not yet made as dropped so that a worker discards it. Every change of state notifies
 * changed_, which workers and Get both wait on. Get's wait also ends on Cancel or once every
 * worker has exited.
 */
#include "platform/media/photo_pipeline.h"

#include <algorithm>
#include <chrono>

#include "platform/com/com.h"
#include "platform/media/photo_resizer.h"
#include "platform/system/phase_times.h"

namespace dshow {

PhotoPipeline::PhotoPipeline(const GroupPlan& group, const GUID& resizerClass, RenderCounters* counters)
    : group_(group), resizerClass_(resizerClass), counters_(counters) {
  // Set before any thread starts, so that a working_ of 0 seen by Get means every worker has
  // exited, not that none has started yet.
  working_ = kPhotosAhead;
  for (int i = 0; i < kPhotosAhead; ++i) workers_.emplace_back([this] { Work(); });
}

PhotoPipeline::~PhotoPipeline() {
  // Cancel wakes workers waiting on changed_ so that they leave their loop; join then waits for
  // any photo still being made.
  Cancel();
  for (std::thread& worker : workers_) worker.join();
}

std::shared_ptr<const Picture> PhotoPipeline::Get(int index, std::string* error) {
  std::unique_lock lock(mutex_);
  // Raising requested_ lets workers go further: with kPhotosAhead 1, Get(3) lets a worker take
  // photo 4.
  if (index > requested_) {
    requested_ = index;
    changed_.notify_all();
  }
  // When every worker has exited without making this index, it will never come, so the wait ends
  // on that too.
  changed_.wait(lock, [&] { return cancelled_ || working_ == 0 || ready_.count(index) != 0; });
  auto found = ready_.find(index);
  if (found == ready_.end()) {
    // No error is set after Cancel; a null result then only means the render is stopping.
    if (!cancelled_) *error = "Cannot prepare the photo \"" + group_.photos[index].path + "\"";
    return nullptr;
  }
  if (!found->second.error.empty()) {
    *error = found->second.error;
    return nullptr;
  }
  // The caller shares ownership, so a later Release of this index does not free a picture that is
  // still in use.
  return found->second.picture;
}

void PhotoPipeline::Release(int index) {
  // Declared before the lock, so the lock is destroyed first and the picture is freed after the
  // mutex is unlocked.
  std::shared_ptr<const Picture> dropping;  // freed after the lock
  std::lock_guard lock(mutex_);
  auto found = ready_.find(index);
  if (found != ready_.end()) {
    dropping = std::move(found->second.picture);
    ready_.erase(found);
  } else if (index >= next_ || making_.count(index)) {
    // Not made yet, or being made now.
    dropped_.insert(index);
  }
  // Release also moves requested_ forward, so workers can go on past a photo that is released
  // without being asked for.
  if (index > requested_) {
    requested_ = index;
    changed_.notify_all();
  }
}

void PhotoPipeline::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

void PhotoPipeline::Work() {
  // Each worker initialises COM for itself because its PhotoResizer creates COM objects on this
  // thread.
  com::CoInitialize();
  {
    // Inner scope: the resizer is destroyed before CoUninitialize.
    PhotoResizer resizer(resizerClass_, group_.outputType);
    const int count = static_cast<int>(group_.photos.size());
    for (;;) {
      int index = 0;
      {
        std::unique_lock lock(mutex_);
        // At the start, requested_ is -1 and next_ is 0, and 0 <= -1 + 1, so photo 0 is made
        // before any Get.
        changed_.wait(lock, [&] { return cancelled_ || next_ >= count || next_ <= requested_ + kPhotosAhead; });
        if (cancelled_ || next_ >= count) break;
        index = next_++;
        // Released before it was taken: skipped without decoding.
        if (dropped_.erase(index)) continue;  // will never be shown
        making_.insert(index);
      }
      Result result;
      // Runs outside the lock, so Get, Release and the other workers are not held up while
      // decoding.
      Prepare(index, &resizer, &result);
      std::lock_guard lock(mutex_);
      making_.erase(index);
      // Released while it was being made, or cancelled: the result is dropped, and it is freed
      // after the lock.
      if (dropped_.erase(index) || cancelled_) continue;
      ready_[index] = std::move(result);
      const int64_t held = static_cast<int64_t>(ready_.size());
      int64_t peak = counters_->picturesHeldPeak.load(std::memory_order_relaxed);
      // Raises the peak only when held exceeds it; on failure compare_exchange_weak reloads peak
      // and the loop compares again.
      while (held > peak && !counters_->picturesHeldPeak.compare_exchange_weak(peak, held)) {
      }
      changed_.notify_all();
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Decremented under the lock and notified, so a Get waiting for working_ == 0 sees it.
    --working_;
    changed_.notify_all();
  }
  com::CoUninitialize();
}

void PhotoPipeline::Prepare(int index, PhotoResizer* resizer, Result* result) {
  const PhotoPlan& photo = group_.photos[index];
  Picture decoded;
  std::string reason;
  const auto started = std::chrono::steady_clock::now();
  bool ok = false;
  {
    platform::ScopedPhase phase(platform::Phase::kPhotoDecoding);
    ok = DecodePhoto(photo.path, PhotoTarget{group_.width, group_.height, photo.stretchMode}, &decoded, &reason);
  }
  // The time is counted for failed decodes too.
  counters_->decodeMicroseconds.fetch_add(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count(),
      std::memory_order_relaxed);
  if (!ok) {
    result->error = "Cannot decode the photo \"" + photo.path + "\": " + reason;
    return;
  }
  counters_->photosDecoded.fetch_add(1, std::memory_order_relaxed);
  auto fitted = std::make_shared<Picture>();
  // The rendering phase lasts until Prepare returns.
  platform::ScopedPhase phase(platform::Phase::kRendering);
  if (!resizer->Resize(decoded, photo.stretchMode, fitted.get(), &reason)) {
    result->error = "Cannot resize the photo \"" + photo.path + "\": " + reason;
    return;
  }
  counters_->photosResized.fetch_add(1, std::memory_order_relaxed);
  // Read after Resize, which may switch the resizer to the built-in path during this call.
  if (resizer->UsingBuiltin()) counters_->builtinResizes.fetch_add(1, std::memory_order_relaxed);
  result->picture = std::move(fitted);
}

}  // namespace dshow
