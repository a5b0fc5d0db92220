/*
 * Provides the shared parts of a filter: a pin enumerator, state changes that tell connected pins
 * Active or Inactive, graph membership and registration. Stop, Pause, Run and the graph accessors
 * run under the recursive state lock, so Run can call Pause on the same thread. Pins come from the
 * subclass through GetPinCount and GetPin. CEnumPins reads those live by index rather than taking
 * a snapshot.
 */
#include "platform/filters/base_filter.h"

#include <new>

#include "platform/filters/base_pin.h"
#include "platform/filters/server.h"

namespace dshow {

namespace {

// Walks a filter's pins by index.
class CEnumPins final : public CUnknown, public IEnumPins {
 public:
  CEnumPins(CBaseFilter* filter, int position)
      : CUnknown("CEnumPins", nullptr), filter_(filter), hold_(filter), position_(position) {}

  DSHOW_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    // fetched may be null only when exactly one pin is asked for.
    if (!pins || (!fetched && count != 1)) return com::E_POINTER;
    ULONG done = 0;
    // A null pin is skipped but its index is still used up; returning fewer than count pins gives
    // S_FALSE.
    while (done < count && position_ < filter_->GetPinCount()) {
      CBasePin* pin = filter_->GetPin(position_++);
      if (!pin) continue;
      pins[done] = static_cast<IPin*>(pin);
      pins[done]->AddRef();
      ++done;
    }
    if (fetched) *fetched = done;
    return done == count ? com::S_OK : com::S_FALSE;
  }

  HRESULT Skip(ULONG count) override {
    // The position may pass the end. With 2 pins and position 1, Skip(2) gives 3 > 2 and returns
    // S_FALSE, and later Next calls return nothing.
    position_ += static_cast<int>(count);
    return position_ <= filter_->GetPinCount() ? com::S_OK : com::S_FALSE;
  }

  HRESULT Reset() override {
    position_ = 0;
    return com::S_OK;
  }

  HRESULT Clone(IEnumPins** copy) override {
    if (!copy) return com::E_POINTER;
    // The clone starts at the same position and moves on its own from then.
    auto* clone = new (std::nothrow) CEnumPins(filter_, position_);
    if (!clone) {
      *copy = nullptr;
      return com::E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(clone), reinterpret_cast<void**>(copy));
  }

 private:
  CBaseFilter* filter_;
  com::ComPtr<IBaseFilter> hold_;
  int position_;
};

}  // namespace

CBaseFilter::CBaseFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CUnknown(objectName, outer), clsid_(clsid) {}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), object);
  if (iid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), object);
  if (iid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), object);
  if (iid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return com::E_POINTER;
  *clsid = clsid_;
  return com::S_OK;
}

HRESULT CBaseFilter::Stop() {
  std::lock_guard lock(stateLock_);
  HRESULT result = com::S_OK;
  // Stopping an already stopped filter tells no pin anything but still sets the state.
  if (!IsStopped()) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Inactive();
      // Every connected pin is still told Inactive; only the first failure is returned, and the
      // filter still ends up Stopped.
      if (com::FAILED(hr) && com::SUCCEEDED(result)) result = hr;
    }
  }
  SetState(State_Stopped);
  return result;
}

HRESULT CBaseFilter::Pause() {
  std::lock_guard lock(stateLock_);
  if (IsStopped()) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Active();
      if (com::FAILED(hr)) {
        // Leave no pin half-started.
        for (int j = 0; j < i; ++j) {
          CBasePin* started = GetPin(j);
          if (started && started->IsConnected()) started->Inactive();
        }
        return hr;
      }
    }
  }
  SetState(State_Paused);
  return com::S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(stateLock_);
  if (IsStopped()) {
    // Going from stopped to running passes through Pause so the pins are activated. The recursive
    // lock lets Pause take the lock again.
    HRESULT hr = Pause();
    if (com::FAILED(hr)) return hr;
  }
  // From Paused, Run only records the start time and the state; the pins get no call.
  start_ = start;
  SetState(State_Running);
  return com::S_OK;
}

HRESULT CBaseFilter::GetState(DWORD /*timeoutMs*/, FILTER_STATE* state) {
  if (!state) return com::E_POINTER;
  *state = State();
  return com::S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(stateLock_);
  clock_ = clock;
  return com::S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return com::E_POINTER;
  std::lock_guard lock(stateLock_);
  return clock_.CopyTo(clock);
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return com::E_POINTER;
  auto* enumerator = new (std::nothrow) CEnumPins(this, 0);
  if (!enumerator) {
    *pins = nullptr;
    return com::E_OUTOFMEMORY;
  }
  return GetInterface(static_cast<IEnumPins*>(enumerator), reinterpret_cast<void**>(pins));
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return com::E_POINTER;
  std::lock_guard lock(stateLock_);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    // Exact, case-sensitive comparison of the whole id.
    if (candidate && candidate->Id() == id) {
      return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return com::E_POINTER;
  std::lock_guard lock(stateLock_);
  // Longer names are truncated to MAX_FILTER_NAME - 1 characters.
  CopyName(info->achName, MAX_FILTER_NAME, name_);
  info->pGraph = graph_;
  // The caller gets a counted reference, although graph_ itself is held uncounted.
  if (graph_) graph_->AddRef();
  return com::S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard lock(stateLock_);
  graph_ = graph;
  // A name is kept only while in a graph; leaving with a null graph clears it.
  name_ = (graph && name) ? name : u"";
  return com::S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(WCHAR** /*vendorInfo*/) { return com::E_NOTIMPL; }

HRESULT CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (!setup) return com::E_FAIL;
  return RegisterFilterWithMapper(*setup, true);
}

HRESULT CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (!setup) return com::E_FAIL;
  return RegisterFilterWithMapper(*setup, false);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pin) {
  std::lock_guard lock(stateLock_);
  if (!graph_) return com::E_NOINTERFACE;
  return graph_->Reconnect(pin);
}

}  // namespace dshow
