// StavrelInputPin: the filter's input pin ("Input", id "In"). Its type list
// is the filter's own (so while the input is unconnected it proposes none).
#pragma once

#include "platform/filters/transform_input_pin.h"

namespace stavrel {

class StavrelFilter;

class StavrelInputPin : public dshow::CTransformInputPin {
 public:
  StavrelInputPin(StavrelFilter* filter, dshow::HRESULT* hr);

 protected:
  dshow::HRESULT GetMediaType(int position, dshow::CMediaType* type) override;

 private:
  StavrelFilter* const filter;  // not counted: the filter owns the pin
};

}  // namespace stavrel
