// CTransformFilter: one input pin, one output pin, one output sample per
// input sample.
//
// The receive path, on the streaming thread under receiveLock_: the input
// pin's checks, an output sample from the output pin's allocator, the input
// sample's times and flags copied onto it, Transform, delivery downstream,
// release. Transform answering S_FALSE drops the frame.
//
// Locks: the state lock (CBaseFilter) guards state and connections;
// receiveLock_ serialises streaming against Stop. Order: state lock first.
// Stop decommits the output allocator before it waits for receiveLock_, so
// a Receive blocked on an output buffer wakes up and lets Stop finish.
//
// Subclasses implement Transform, CheckInputType, CheckTransform,
// DecideBufferSize and GetMediaType; the other hooks are optional.
#pragma once

#include <memory>
#include <mutex>

#include "platform/filters/base_filter.h"
#include "platform/filters/media_type.h"

namespace dshow {

class CTransformInputPin;
class CTransformOutputPin;

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  // 0: input, 1: output; both made on the first request. Null for another
  // index or when a pin cannot be made.
  CBasePin* GetPin(int index) override;

  HRESULT Stop() override;
  HRESULT Pause() override;

  // Required.
  virtual HRESULT Transform(IMediaSample* input, IMediaSample* output) = 0;
  virtual HRESULT CheckInputType(const CMediaType& type) = 0;
  virtual HRESULT CheckTransform(const CMediaType& input, const CMediaType& output) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) = 0;
  // The output pin's proposals (see CBasePin::GetMediaType).
  virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;

  // Optional hooks of the pins' connection steps, per direction.
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType& type);
  virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
  virtual HRESULT BreakConnect(PIN_DIRECTION direction);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);
  // Around streaming: from Pause out of Stopped, and from Stop.
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();

  // Streaming entry points, called by the input pin.
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  std::mutex& ReceiveLock() { return receiveLock_; }

 protected:
  // An output sample carrying the input's times and flags; one reference.
  HRESULT InitializeOutputSample(IMediaSample* input, IMediaSample** output);

  // Made by GetPin (a subclass's GetPin may make its own kinds); deleted
  // with the filter.
  std::unique_ptr<CTransformInputPin> input_;
  std::unique_ptr<CTransformOutputPin> output_;

 private:
  std::mutex receiveLock_;
};

}  // namespace dshow
