// StavrelOwner: the way back from the allocator and its samples to their
// filter. It does not keep the filter alive: the filter detaches it when it
// goes away, and a sample read after that fails instead of drawing.
//
// Drawing runs under the shared side of mutex_; the filter takes the
// exclusive side to change the connected types a draw reads and to detach.
// So a draw never sees a type half-replaced or a filter half-destroyed, and
// draws of different samples still run side by side.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "platform/filters/interfaces.h"

namespace stavrel {

class StavrelFilter;

class StavrelOwner {
 public:
  explicit StavrelOwner(StavrelFilter* filter) : filter_(filter) {}
  StavrelOwner(const StavrelOwner&) = delete;
  StavrelOwner& operator=(const StavrelOwner&) = delete;

  // The filter's DrawPending; E_POINTER once the filter is gone.
  dshow::HRESULT Draw(dshow::IMediaSample* source, dshow::IMediaSample* destination);

  // Held by the filter while it replaces what a draw reads.
  std::unique_lock<std::shared_mutex> LockForChange() {
    return std::unique_lock<std::shared_mutex>(mutex_);
  }
  // Called by the filter's destructor; waits for a draw in progress.
  void Detach();

 private:
  std::shared_mutex mutex_;
  StavrelFilter* filter_;  // guarded by mutex_; not counted
};

}  // namespace stavrel
