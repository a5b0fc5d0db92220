// StavrelMemAlloc: the allocator the Stavrel filter forces on its output
// connection. It is the standard memory allocator (one block, the usual slot
// layout, the same samples again after an unchanged recommit) whose samples
// are PendingSample objects, and whose return path drops a sample's pending
// source: the input sample goes back upstream the moment the output sample
// comes back, read or not.
#pragma once

#include <memory>

#include "platform/filters/mem_allocator.h"

namespace stavrel {

class StavrelOwner;

class StavrelMemAlloc : public dshow::CMemAllocator {
 public:
  // owner: handed to every sample made; the filter's counted reference to
  // this allocator is the filter's `ownAllocator`.
  StavrelMemAlloc(const char* objectName, dshow::IUnknown* outer, dshow::HRESULT* hr,
                  std::shared_ptr<StavrelOwner> owner);

  dshow::HRESULT ReleaseBuffer(dshow::IMediaSample* sample) override;

 protected:
  dshow::CMediaSample* CreateSample(dshow::BYTE* buffer, dshow::LONG length) override;

 private:
  const std::shared_ptr<StavrelOwner> owner;
};

}  // namespace stavrel
