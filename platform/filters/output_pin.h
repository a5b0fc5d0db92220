// CBaseOutputPin: an output pin that delivers samples by push to the
// connected pin's IMemInputPin.
//
// Connecting settles the allocator once (CompleteConnect -> DecideAllocator ->
// DecideBufferSize); Active commits it and Inactive decommits it. While
// streaming, GetDeliveryBuffer and Deliver run on the streaming thread; the
// fields they read change only while the filter is stopped.
#pragma once

#include "platform/filters/base_pin.h"

namespace dshow {

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* objectName, CBaseFilter* filter, HRESULT* hr, LPCWSTR name,
                 LPCWSTR id = nullptr);
  ~CBaseOutputPin() override;

  // Streaming.
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                            DWORD flags);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // Called on an output pin these are errors.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  HRESULT Active() override;
  HRESULT Inactive() override;

  IMemAllocator* Allocator() const { return allocator_.Get(); }

 protected:
  // The other pin must offer IMemInputPin.
  HRESULT CheckConnect(IPin* pin) override;
  // Runs DecideAllocator.
  HRESULT CompleteConnect(IPin* receivePin) override;
  // Decommits and drops the allocator and the other pin's IMemInputPin.
  HRESULT BreakConnect() override;

  // Required: sets the buffer count and size this pin needs on the
  // allocator (SetProperties) starting from the downstream requirements in
  // *properties, and checks what was granted.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) = 0;
  // Chooses the allocator: the downstream pin's when it offers one and
  // DecideBufferSize succeeds on it, else one from InitAllocator; tells the
  // downstream pin (NotifyAllocator). *allocator receives one reference.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  // A new CMemAllocator.
  virtual HRESULT InitAllocator(IMemAllocator** allocator);

  com::ComPtr<IMemAllocator> allocator_;
  com::ComPtr<IMemInputPin> inputPin_;  // the connected pin's IMemInputPin
};

}  // namespace dshow
