// CTransformOutputPin: the output pin of a CTransformFilter. It proposes and
// accepts types only while the input is connected (E_UNEXPECTED otherwise);
// acceptance is the filter's CheckTransform against the input type, the
// buffer size the filter's DecideBufferSize.
#pragma once

#include "platform/filters/output_pin.h"

namespace dshow {

class CTransformFilter;

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr,
                      LPCWSTR name, LPCWSTR id = nullptr);
  ~CTransformOutputPin() override;

 protected:
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType& type) override;
  HRESULT SetMediaType(const CMediaType& type) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

  CTransformFilter* const transform_;  // not counted: the filter owns the pin
};

}  // namespace dshow
