// CMemAllocator: the standard memory allocator. Commit makes one block of
// memory holding every sample buffer; Decommit keeps it, so committing again
// with unchanged properties hands out the same samples on the same buffers.
// The block and the samples are released when changed properties are
// committed or when the allocator goes away.
//
// Slot layout: slot = cbBuffer + cbPrefix, rounded up to a multiple of cbAlign
// when cbAlign > 1; sample i's buffer starts cbPrefix bytes into slot i. The
// block is page-aligned and zero-filled when made.
#pragma once

#include "platform/filters/base_allocator.h"

namespace dshow {

class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* objectName, IUnknown* outer, HRESULT* hr);
  ~CMemAllocator() override;

  // Creation function of the built-in CLSID_MemoryAllocator class.
  static HRESULT Create(IUnknown* outer, REFIID iid, void** object);

 protected:
  HRESULT Alloc() override;
  // Keeps the memory: it is released when Alloc rebuilds or at destruction.
  void Free() override;

  // Makes the sample for one slot; a subclass that hands out its own kind of
  // sample overrides this. Null when out of memory.
  virtual CMediaSample* CreateSample(BYTE* buffer, LONG length);

  BYTE* Block() const { return block_; }
  size_t BlockSize() const { return blockSize_; }

 private:
  // Deletes every sample and the block; all samples must be back.
  void ReleaseAll();

  BYTE* block_ = nullptr;
  size_t blockSize_ = 0;
};

}  // namespace dshow
