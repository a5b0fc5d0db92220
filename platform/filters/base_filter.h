// CBaseFilter: a filter's identity, state and pins.
//
// The state lock (a recursive mutex, so that a method holding it may call the
// graph, which may call back into the filter's pins on the same thread)
// guards the state changes, the pin connections and the graph fields. The
// state itself is also readable without the lock, from streaming threads.
// Stop, Pause and Run tell every connected pin Inactive/Active.
//
// Subclasses supply the pins (GetPinCount, GetPin) and may describe
// themselves for registration (GetSetupData, used by IAMovieSetup).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/filters/base_pin.h"
#include "platform/filters/base_unknown.h"
#include "platform/filters/interfaces.h"

namespace dshow {

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  CBaseFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);
  ~CBaseFilter() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;
  // IMediaFilter
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(WCHAR** vendorInfo) override;
  // IAMovieSetup: (un)registers GetSetupData() with the filter mapper;
  // E_FAIL for a filter without setup data.
  HRESULT Register() override;
  HRESULT Unregister() override;

  // Required: the pins, by index; null past the end. A pin may be made on
  // first request; it is owned by the filter.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int index) = 0;
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

  std::recursive_mutex& StateLock() const { return stateLock_; }
  FILTER_STATE State() const { return state_.load(std::memory_order_acquire); }
  bool IsStopped() const { return State() == State_Stopped; }
  // Not counted (the graph owns the filter); under the state lock.
  IFilterGraph* Graph() const { return graph_; }

 protected:
  void SetState(FILTER_STATE state) { state_.store(state, std::memory_order_release); }
  // Asks the graph to remake a pin's connection; E_NOINTERFACE outside a graph.
  HRESULT ReconnectPin(IPin* pin);

 private:
  mutable std::recursive_mutex stateLock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  const CLSID clsid_;
  REFERENCE_TIME start_ = 0;
  com::ComPtr<IReferenceClock> clock_;
  IFilterGraph* graph_ = nullptr;
  std::u16string name_;
};

}  // namespace dshow
