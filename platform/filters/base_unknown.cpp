/*
 * Implements CUnknown's shared counting. The count starts at zero, each Release lowers it, and the
 * object deletes itself when the count reaches zero. A module-wide atomic counts objects from
 * construction to destruction for ObjectCount. GetInterface hands out a pointer with one added
 * reference.
 */
#include "platform/filters/base_unknown.h"

namespace dshow {

namespace {
std::atomic<long> liveObjects{0};
}  // namespace

CUnknown::CUnknown(const char* objectName, IUnknown* outer)
    : inner_(this), owner_(outer ? outer : &inner_), objectName_(objectName) {
  liveObjects.fetch_add(1, std::memory_order_relaxed);
}

CUnknown::~CUnknown() { liveObjects.fetch_sub(1, std::memory_order_release); }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  if (iid == com::IID_IUnknown) return GetInterface(&inner_, object);
  *object = nullptr;
  return com::E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
  return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CUnknown::NonDelegatingRelease() {
  ULONG left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // A destructor that hands out and drops a reference must not come back here.
    refCount_.store(1, std::memory_order_relaxed);
    delete this;
  }
  return left;
}

long CUnknown::ObjectCount() { return liveObjects.load(std::memory_order_acquire); }

HRESULT GetInterface(IUnknown* object, void** out) {
  if (!out) return com::E_POINTER;
  *out = object;
  object->AddRef();
  return com::S_OK;
}

}  // namespace dshow
