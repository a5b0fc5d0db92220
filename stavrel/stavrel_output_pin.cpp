/*
 * Forces the filter's own allocator onto the output connection: it is sized through the filter's
 * DecideBufferSize, offered to the downstream pin, and handed back counted.
 */
#include "stavrel/stavrel_output_pin.h"

#include "stavrel/stavrel_filter.h"
#include "stavrel/stavrel_mem_alloc.h"

namespace stavrel {

StavrelOutputPin::StavrelOutputPin(StavrelFilter* filter, dshow::HRESULT* hr)
    : CTransformOutputPin("StavrelOutputPin", filter, hr, u"Output", u"Out"), filter(filter) {}

dshow::HRESULT StavrelOutputPin::DecideAllocator(dshow::IMemInputPin* pin,
                                                 dshow::IMemAllocator** allocator) {
  if (!filter || !pin || !allocator) return com::E_POINTER;
  dshow::IMemAllocator* own = filter->OwnAllocator();
  if (!own) return com::E_POINTER;

  dshow::ALLOCATOR_PROPERTIES properties{};
  *allocator = nullptr;
  pin->GetAllocatorRequirements(&properties);
  // Downstream may leave the alignment at 0; it is raised to 1 before the properties are passed on
  // to SetProperties.
  if (properties.cbAlign == 0) properties.cbAlign = 1;

  // The base output pin sends this to the filter's DecideBufferSize, which asks for one buffer of
  // the requested image size.
  if (com::FAILED(DecideBufferSize(own, &properties))) return com::E_FAIL;
  if (com::FAILED(pin->NotifyAllocator(own, dshow::FALSE))) return com::E_FAIL;
  // The caller receives its own reference; ownAllocator keeps the filter's reference.
  own->AddRef();
  *allocator = own;
  return com::S_OK;
}

}  // namespace stavrel
