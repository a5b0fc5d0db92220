// CBaseInputPin: an input pin that takes pushed samples through IMemInputPin.
//
// Receive in this class runs the checks every delivery goes through;
// subclasses call it first and then do their work. flushing_ and
// runTimeError_ are read on the streaming thread and set by the control
// thread, hence atomic; allocator_ changes only while the filter is stopped.
#pragma once

#include <atomic>

#include "platform/filters/base_pin.h"

namespace dshow {

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* objectName, CBaseFilter* filter, HRESULT* hr, LPCWSTR name,
                LPCWSTR id = nullptr);
  ~CBaseInputPin() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IMemInputPin. GetAllocator offers the allocator in use, making a
  // CMemAllocator when there is none yet; NotifyAllocator records the
  // upstream pin's choice.
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // The checks: VFW_E_WRONG_STATE while the filter is stopped, S_FALSE while
  // flushing, VFW_E_RUNTIME_ERROR after an error in this run, and a sample
  // announcing a new type is refused (VFW_E_INVALIDMEDIATYPE) unless
  // CheckMediaType accepts it. S_OK: go ahead.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;

  // IPin
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  HRESULT Inactive() override;

  bool IsFlushing() const { return flushing_.load(std::memory_order_acquire); }
  bool IsReadOnly() const { return readOnly_; }

 protected:
  // Drops the allocator.
  HRESULT BreakConnect() override;
  // The state part of the checks in Receive, for EndOfStream and the like.
  HRESULT CheckStreaming();

  com::ComPtr<IMemAllocator> allocator_;
  bool readOnly_ = false;
  std::atomic<bool> flushing_{false};
  std::atomic<bool> runTimeError_{false};
};

}  // namespace dshow
