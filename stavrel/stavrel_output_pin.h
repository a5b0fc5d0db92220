// StavrelOutputPin: the filter's output pin ("Output", id "Out"). It never
// takes the downstream pin's allocator: every output sample must be one of
// the filter's own PendingSample objects.
#pragma once

#include "platform/filters/transform_output_pin.h"

namespace stavrel {

class StavrelFilter;

class StavrelOutputPin : public dshow::CTransformOutputPin {
 public:
  StavrelOutputPin(StavrelFilter* filter, dshow::HRESULT* hr);

 protected:
  // Sizes the filter's `ownAllocator` from the downstream requirements
  // (alignment 0 read as 1), tells the downstream pin (its samples are not
  // read-only) and returns it with one reference. E_POINTER without a
  // filter, allocator or argument; E_FAIL when sizing or telling fails.
  dshow::HRESULT DecideAllocator(dshow::IMemInputPin* pin, dshow::IMemAllocator** allocator) override;

 private:
  StavrelFilter* const filter;  // not counted: the filter owns the pin
};

}  // namespace stavrel
