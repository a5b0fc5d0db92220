// CTransformInputPin: the input pin of a CTransformFilter. Its connection
// steps ask the filter (CheckInputType, and CheckTransform against the
// output type when the output is connected); Receive runs the base checks
// and hands the sample to the filter under the filter's receive lock.
#pragma once

#include "platform/filters/input_pin.h"

namespace dshow {

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name,
                     LPCWSTR id = nullptr);
  ~CTransformInputPin() override;

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType& type) override;
  HRESULT SetMediaType(const CMediaType& type) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;

  CTransformFilter* const transform_;  // not counted: the filter owns the pin
};

}  // namespace dshow
