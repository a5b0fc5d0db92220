// PendingSample: an output sample of the Stavrel filter that may carry the
// input sample whose picture is still to be drawn into it.
//
// Transform attaches the input (pendingSource, one counted reference). The
// first GetPointer takes it over in one atomic exchange and draws it on the
// calling thread, so two readers cannot both draw it; later calls return
// the buffer as it is. A sample that goes back to its allocator unread drops
// the source there (StavrelMemAlloc::ReleaseBuffer): such a frame is never
// drawn. IMediaSample2::GetProperties reports the buffer without drawing.
#pragma once

#include <atomic>
#include <memory>

#include "platform/filters/media_sample.h"

namespace stavrel {

class StavrelMemAlloc;
class StavrelOwner;

class PendingSample : public dshow::CMediaSample {
 public:
  PendingSample(StavrelMemAlloc* allocator, dshow::HRESULT* hr, dshow::BYTE* buffer,
                dshow::LONG length, std::shared_ptr<StavrelOwner> owner);
  ~PendingSample() override;

  // Draws a pending source first: E_POINTER when the filter is gone, E_FAIL
  // when the draw fails (the source is dropped either way).
  dshow::HRESULT GetPointer(dshow::BYTE** buffer) override;

  // Stores source with a new reference unless one is held already.
  void AttachSource(dshow::IMediaSample* source);
  // Drops a source still held.
  void DropSource();
  bool HasPendingSource() const { return pendingSource.load(std::memory_order_acquire) != nullptr; }

 private:
  const std::shared_ptr<StavrelOwner> owner;
  std::atomic<dshow::IMediaSample*> pendingSource{nullptr};
};

}  // namespace stavrel
