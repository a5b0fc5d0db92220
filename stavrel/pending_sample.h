// PendingSample: an output sample of the Stavrel filter that may carry the
// input sample whose picture is still to be drawn into it.
//
// Transform attaches the input (pendingSource, one counted reference). The
// first GetPointer claims the draw in one atomic step and draws on the
// calling thread, so the picture is drawn once. Every other reader of the
// sample waits until that draw has finished and gets its result: the drawn
// buffer, or the draw's failure, which stays with the sample until it goes
// back to its allocator (a failed draw is not tried again, and a buffer
// without its picture is never answered as a success). A sample that goes
// back to its allocator unread drops the source there
// (StavrelMemAlloc::ReleaseBuffer): such a frame is never drawn.
// IMediaSample2::GetProperties reports the buffer without drawing or waiting.
#pragma once

#include <atomic>
#include <cstdint>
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

  // Draws a pending source first, or waits for the draw another thread is
  // running: E_POINTER when the filter is gone, E_FAIL when the draw failed,
  // to this caller and every later one.
  dshow::HRESULT GetPointer(dshow::BYTE** buffer) override;

  // Stores source with a new reference unless one is held already. Called by
  // Transform before the sample is delivered, when nobody reads it.
  void AttachSource(dshow::IMediaSample* source);
  // Drops a source still held and forgets the last draw's result. Called when
  // the last reference is gone, so never while a reader waits or draws.
  void DropSource();
  bool HasPendingSource() const { return pendingSource.load(std::memory_order_acquire) != nullptr; }

 private:
  enum DrawState : uint32_t {
    kNothingToDraw,  // no source: the buffer is answered as it is
    kPending,        // a source waits for the first reader
    kDrawing,        // a reader draws; the others wait on drawState
    kDrawn,
    kDrawFailed,     // answered with E_FAIL
    kOwnerGone,      // answered with E_POINTER
  };

  const std::shared_ptr<StavrelOwner> owner;
  std::atomic<dshow::IMediaSample*> pendingSource{nullptr};
  // Written with release order after the pixels, read with acquire order, so
  // a reader that sees kDrawn sees the whole picture.
  std::atomic<uint32_t> drawState{kNothingToDraw};
};

}  // namespace stavrel
