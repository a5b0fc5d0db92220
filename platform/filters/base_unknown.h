// CUnknown: reference counting, interface lookup and aggregation for the
// objects of this layer, and the module-wide count of live objects that an
// in-process server's DllCanUnloadNow reads.
//
// Every object has a non-delegating IUnknown (its own identity and count) and
// answers the delegating IUnknown methods of its interfaces through its owner:
// the outer object when aggregated, else its own non-delegating IUnknown.
// Classes that add interfaces put DSHOW_DECLARE_IUNKNOWN in their body and
// override NonDelegatingQueryInterface, calling the base for what they do not
// know. The count is atomic; the object deletes itself when it drops to zero.
#pragma once

#include <atomic>

#include "platform/filters/types.h"

namespace dshow {

class CUnknown {
 public:
  // outer: the controlling object when aggregated (not counted), else null.
  CUnknown(const char* objectName, IUnknown* outer);
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object);
  virtual ULONG NonDelegatingAddRef();
  virtual ULONG NonDelegatingRelease();

  // What the delegating IUnknown methods go to.
  IUnknown* GetOwner() const { return owner_; }
  // The object's own IUnknown: what an aggregating outer object holds.
  IUnknown* GetNonDelegatingUnknown() { return &inner_; }
  const char* ObjectName() const { return objectName_; }

  // Live CUnknown objects of this module (this copy of the layer).
  static long ObjectCount();

 protected:
  std::atomic<ULONG> refCount_{0};

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(CUnknown* self) : self_(self) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
      return self_->NonDelegatingQueryInterface(iid, object);
    }
    ULONG AddRef() override { return self_->NonDelegatingAddRef(); }
    ULONG Release() override { return self_->NonDelegatingRelease(); }

   private:
    CUnknown* self_;
  };

  Inner inner_;
  IUnknown* owner_;
  const char* objectName_;
};

// Hands `object` out through `out` with one added reference; E_POINTER for a
// null `out`.
HRESULT GetInterface(IUnknown* object, void** out);

}  // namespace dshow

// The delegating IUnknown of a class deriving from CUnknown and interfaces.
#define DSHOW_DECLARE_IUNKNOWN                                                      \
  ::com::HRESULT QueryInterface(::com::REFIID iid, void** object) override {        \
    return GetOwner()->QueryInterface(iid, object);                                 \
  }                                                                                 \
  ::com::ULONG AddRef() override { return GetOwner()->AddRef(); }                   \
  ::com::ULONG Release() override { return GetOwner()->Release(); }
