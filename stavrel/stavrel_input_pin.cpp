/*
 * Forwards the input pin's type enumeration to the filter's GetMediaType, so it lists the same
 * types the output does.
 */
#include "stavrel/stavrel_input_pin.h"

#include "stavrel/stavrel_filter.h"

namespace stavrel {

StavrelInputPin::StavrelInputPin(StavrelFilter* filter, dshow::HRESULT* hr)
    : CTransformInputPin("StavrelInputPin", filter, hr, u"Input", u"In"), filter(filter) {}

dshow::HRESULT StavrelInputPin::GetMediaType(int position, dshow::CMediaType* type) {
  return filter->GetMediaType(position, type);
}

}  // namespace stavrel
