/*
 * Defers drawing an input picture into an output sample until its buffer is first asked for.
 * AttachSource stores the input and marks it pending. The first GetPointer claims the draw with a
 * compare-exchange and publishes the outcome in drawState, where other readers wait. DropSource,
 * run by the destructor too, releases an undrawn input.
 */
#include "stavrel/pending_sample.h"

#include "stavrel/stavrel_mem_alloc.h"
#include "stavrel/stavrel_owner.h"

namespace stavrel {
namespace {

// The sample this thread is drawing into. The draw asks its destination for
// the buffer like any reader; that request is answered at once instead of
// waiting for the draw it is part of.
thread_local const PendingSample* drawingInto = nullptr;

}  // namespace

PendingSample::PendingSample(StavrelMemAlloc* allocator, dshow::HRESULT* hr, dshow::BYTE* buffer,
                             dshow::LONG length, std::shared_ptr<StavrelOwner> owner)
    : CMediaSample(nullptr, allocator, hr, buffer, length), owner(std::move(owner)) {}

PendingSample::~PendingSample() { DropSource(); }

dshow::HRESULT PendingSample::GetPointer(dshow::BYTE** buffer) {
  // The owner's Draw asks this sample for its buffer; waiting here would wait forever on the draw
  // in progress.
  if (drawingInto == this) return CMediaSample::GetPointer(buffer);

  uint32_t state = drawState.load(std::memory_order_acquire);
  if (state == kPending && drawState.compare_exchange_strong(state, kDrawing, std::memory_order_acq_rel)) {
    // Exchanging hands the source to exactly one caller. A null here still ends the claimed draw
    // as kDrawn.
    dshow::IMediaSample* source = pendingSource.exchange(nullptr, std::memory_order_acq_rel);
    dshow::HRESULT hr = com::S_OK;
    if (source) {
      drawingInto = this;
      hr = owner ? owner->Draw(source, this) : com::E_POINTER;
      drawingInto = nullptr;
      source->Release();
    }
    state = hr == com::E_POINTER ? kOwnerGone : com::FAILED(hr) ? kDrawFailed : kDrawn;
    drawState.store(state, std::memory_order_release);
    drawState.notify_all();
  }
  // wait returns once the value differs from kDrawing, or spuriously, so the state is reloaded and
  // checked again.
  while (state == kDrawing) {
    drawState.wait(kDrawing, std::memory_order_acquire);
    state = drawState.load(std::memory_order_acquire);
  }
  if (state == kOwnerGone) return com::E_POINTER;
  if (state == kDrawFailed) return com::E_FAIL;
  return CMediaSample::GetPointer(buffer);
}

void PendingSample::AttachSource(dshow::IMediaSample* source) {
  if (!source) return;
  source->AddRef();
  dshow::IMediaSample* expected = nullptr;
  // A source is already held, so the reference just taken is given back and the old source is
  // kept.
  if (!pendingSource.compare_exchange_strong(expected, source, std::memory_order_acq_rel)) {
    source->Release();
    return;
  }
  // This is stored after the source, so a reader that sees kPending also finds the source.
  drawState.store(kPending, std::memory_order_release);
}

void PendingSample::DropSource() {
  if (dshow::IMediaSample* source = pendingSource.exchange(nullptr, std::memory_order_acq_rel)) {
    source->Release();
  }
  drawState.store(kNothingToDraw, std::memory_order_release);
}

}  // namespace stavrel
