/*
 * Draw holds the shared side of mutex_, so several draws can run together. Detach takes the
 * exclusive side, so it waits for any draw in progress before clearing filter_.
 */
#include "stavrel/stavrel_owner.h"

#include <mutex>

#include "stavrel/stavrel_filter.h"

namespace stavrel {

dshow::HRESULT StavrelOwner::Draw(dshow::IMediaSample* source, dshow::IMediaSample* destination) {
  std::shared_lock lock(mutex_);
  if (!filter_) return com::E_POINTER;
  return filter_->DrawPending(source, destination);
}

void StavrelOwner::Detach() {
  std::unique_lock lock(mutex_);
  filter_ = nullptr;
}

}  // namespace stavrel
