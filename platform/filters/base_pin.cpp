/*
 * Carries out connection negotiation between pins and the IPin queries. On the connecting side,
 * Connect calls AgreeMediaType, which passes candidate types through TryCandidates to
 * AttemptConnection, and that calls the peer's ReceiveConnection. Subclass hooks run in a fixed
 * order: CheckConnect, CheckMediaType, SetMediaType, CompleteConnect, with BreakConnect on any
 * failure. A pin has no reference count of its own, and its lock is the filter's state lock.
 * CEnumMediaTypes walks GetMediaType by position.
 */
#include "platform/filters/base_pin.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/com.h"
#include "platform/filters/base_filter.h"

namespace dshow {

namespace {

// Walks a pin's proposals (GetMediaType) by position.
class CEnumMediaTypes final : public CUnknown, public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pin, int position)
      : CUnknown("CEnumMediaTypes", nullptr), pin_(pin), hold_(pin), position_(position) {}

  DSHOW_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    // fetched may be null only when exactly one type is asked for.
    if (!types || (!fetched && count != 1)) return com::E_POINTER;
    ULONG done = 0;
    while (done < count) {
      CMediaType type;
      // Any result other than S_OK ends the walk, VFW_S_NO_MORE_ITEMS included. The position does
      // not advance, so the next call asks for the same position again.
      if (pin_->ProposeMediaType(position_, &type) != com::S_OK) break;
      // Each type is allocated with CoTaskMemAlloc; if that fails, the call stops early and
      // returns S_FALSE.
      auto* out = static_cast<AM_MEDIA_TYPE*>(com::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      if (!out) break;
      type.MoveTo(out);
      types[done++] = out;
      ++position_;
    }
    if (fetched) *fetched = done;
    return done == count ? com::S_OK : com::S_FALSE;
  }

  HRESULT Skip(ULONG count) override {
    position_ += static_cast<int>(count);
    CMediaType probe;
    // Skipping succeeds only if the last skipped position still has a proposal. With 3 types from
    // position 0, Skip(3) probes position 2 and returns S_OK, while Skip(4) probes 3 and returns
    // S_FALSE; the position advances either way.
    return pin_->ProposeMediaType(position_ - 1, &probe) == com::S_OK ? com::S_OK : com::S_FALSE;
  }

  HRESULT Reset() override {
    position_ = 0;
    return com::S_OK;
  }

  HRESULT Clone(IEnumMediaTypes** copy) override {
    if (!copy) return com::E_POINTER;
    auto* clone = new (std::nothrow) CEnumMediaTypes(pin_, position_);
    if (!clone) {
      *copy = nullptr;
      return com::E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(clone), reinterpret_cast<void**>(copy));
  }

 private:
  CBasePin* pin_;
  com::ComPtr<IPin> hold_;  // keeps the pin (and its filter) alive
  int position_;
};

}  // namespace

void CopyName(WCHAR* target, size_t capacity, const std::u16string& text) {
  // Zero capacity writes nothing, not even a terminator.
  if (capacity == 0) return;
  // Truncates to capacity - 1 characters: capacity 4 with "Input" writes "Inp" and a null.
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, target);
  target[n] = 0;
}

WCHAR* TaskMemString(const std::u16string& text) {
  // Allocated with CoTaskMemAlloc, so the caller frees it the same way; returns null on failure.
  auto* out = static_cast<WCHAR*>(com::CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return out;
}

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, HRESULT* /*hr*/, LPCWSTR name,
                   PIN_DIRECTION direction, LPCWSTR id)
    : CUnknown(objectName, nullptr),
      filter_(filter),
      name_(name ? name : u""),
      id_(id ? id : (name ? name : u"")),
      direction_(direction) {}

CBasePin::~CBasePin() = default;

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Counts go to the owning filter, so a pin lives exactly as long as its filter; the value returned
// is the filter's count.
ULONG CBasePin::NonDelegatingAddRef() { return filter_->AddRef(); }

ULONG CBasePin::NonDelegatingRelease() { return filter_->Release(); }

// Shared with the filter, so connection changes and state changes are serialized.
std::recursive_mutex& CBasePin::StateLock() const { return filter_->StateLock(); }

bool CBasePin::IsStopped() const { return filter_->IsStopped(); }

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return com::E_POINTER;
  std::lock_guard lock(StateLock());
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  // Connections are made only while the filter is stopped.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return AgreeMediaType(receivePin, type);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* partial) {
  // A fully specified type is tried alone, with no enumeration.
  if (partial && !IsPartiallySpecified(*partial)) {
    CMediaType type;
    HRESULT hr = type.Set(*partial);
    if (com::FAILED(hr)) return hr;
    return AttemptConnection(receivePin, type);
  }
  // A failure past the type checks (the other side's refusal, the allocator)
  // tells more than "no acceptable types" and is what the caller gets.
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  com::ComPtr<IEnumMediaTypes> theirs;
  // The receiving pin's proposals are tried first, then this pin's own.
  if (com::SUCCEEDED(receivePin->EnumMediaTypes(theirs.ReleaseAndGetAddressOf())) && theirs) {
    if (TryCandidates(receivePin, theirs.Get(), partial, &failure) == com::S_OK) return com::S_OK;
  }
  com::ComPtr<IEnumMediaTypes> ours;
  if (com::SUCCEEDED(EnumMediaTypes(ours.ReleaseAndGetAddressOf())) && ours) {
    if (TryCandidates(receivePin, ours.Get(), partial, &failure) == com::S_OK) return com::S_OK;
  }
  return failure;
}

HRESULT CBasePin::TryCandidates(IPin* receivePin, IEnumMediaTypes* candidates,
                                const AM_MEDIA_TYPE* partial, HRESULT* failure) {
  for (;;) {
    AM_MEDIA_TYPE* next = nullptr;
    ULONG fetched = 0;
    // Any result from Next other than one type ends the walk with S_FALSE and leaves *failure as
    // it was.
    if (candidates->Next(1, &next, &fetched) != com::S_OK || fetched != 1 || !next) return com::S_FALSE;
    CMediaType type;
    type.Set(*next);
    // Each proposal is freed as soon as it is copied; an empty copy is skipped below.
    DeleteMediaType(next);
    if (type.IsEmpty() || (partial && !MatchesPartialType(type, *partial))) continue;
    HRESULT hr = AttemptConnection(receivePin, type);
    if (hr == com::S_OK) return com::S_OK;
    // A plain type refusal does not overwrite *failure; any other failure does, and the last one
    // wins.
    if (hr != VFW_E_TYPE_NOT_ACCEPTED) *failure = hr;
  }
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType& type) {
  HRESULT hr = CheckConnect(receivePin);
  if (com::FAILED(hr)) {
    // BreakConnect runs even on early failures, so a subclass can undo work done in CheckConnect.
    BreakConnect();
    return hr;
  }
  if (CheckMediaType(type) != com::S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The peer is set before SetMediaType and ReceiveConnection, so later hooks can see it.
  connected_ = receivePin;
  hr = SetMediaType(type);
  if (com::SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(this, &type);
    if (com::SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (com::SUCCEEDED(hr)) return com::S_OK;
      // The peer has already accepted, so it is disconnected when this side's CompleteConnect
      // fails.
      receivePin->Disconnect();
    }
  }
  // Rollback restores the unconnected state: no peer and a cleared type.
  BreakConnect();
  connected_.Reset();
  mt_.Clear();
  return hr;
}

HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return com::E_POINTER;
  std::lock_guard lock(StateLock());
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (com::FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType offered;
  hr = offered.Set(*type);
  // Any result from CheckMediaType other than S_OK, S_FALSE included, counts as refusal.
  if (com::SUCCEEDED(hr) && CheckMediaType(offered) != com::S_OK) hr = VFW_E_TYPE_NOT_ACCEPTED;
  if (com::FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  connected_ = connector;
  hr = SetMediaType(offered);
  // The receiving side makes no call back to the connector; it only completes its own half.
  if (com::SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (com::FAILED(hr)) {
    BreakConnect();
    connected_.Reset();
    mt_.Clear();
    return hr;
  }
  return com::S_OK;
}

HRESULT CBasePin::Disconnect() {
  std::lock_guard lock(StateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!connected_) return com::S_FALSE;
  HRESULT hr = BreakConnect();
  // If BreakConnect fails, the connection is left as it is.
  if (com::FAILED(hr)) return hr;
  connected_.Reset();
  mt_.Clear();
  return com::S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return com::E_POINTER;
  std::lock_guard lock(StateLock());
  *pin = nullptr;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_.CopyTo(pin);
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return com::E_POINTER;
  std::lock_guard lock(StateLock());
  if (!connected_) {
    CMediaType empty;
    // When not connected, the caller's structure gets the contents of an empty type.
    empty.MoveTo(type);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &mt_);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return com::E_POINTER;
  // Taken without the lock; the caller gets a counted reference to the filter.
  info->pFilter = static_cast<IBaseFilter*>(filter_);
  info->pFilter->AddRef();
  info->dir = direction_;
  CopyName(info->achName, MAX_PIN_NAME, name_);
  return com::S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return com::E_POINTER;
  *direction = direction_;
  return com::S_OK;
}

HRESULT CBasePin::QueryId(WCHAR** id) {
  if (!id) return com::E_POINTER;
  *id = TaskMemString(id_);
  return *id ? com::S_OK : com::E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return com::E_POINTER;
  std::lock_guard lock(StateLock());
  CMediaType offered;
  // Any failure to copy the type is reported as E_OUTOFMEMORY.
  if (com::FAILED(offered.Set(*type))) return com::E_OUTOFMEMORY;
  // Only checks the type; the connection is not changed.
  return CheckMediaType(offered) == com::S_OK ? com::S_OK : com::S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return com::E_POINTER;
  auto* enumerator = new (std::nothrow) CEnumMediaTypes(this, 0);
  if (!enumerator) {
    *types = nullptr;
    return com::E_OUTOFMEMORY;
  }
  return GetInterface(static_cast<IEnumMediaTypes*>(enumerator), reinterpret_cast<void**>(types));
}

HRESULT CBasePin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) {
  return com::E_NOTIMPL;
}

HRESULT CBasePin::EndOfStream() { return com::S_OK; }

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segmentStart_ = start;
  segmentStop_ = stop;
  segmentRate_ = rate;
  return com::S_OK;
}

HRESULT CBasePin::Active() { return com::S_OK; }

HRESULT CBasePin::Inactive() { return com::S_OK; }

HRESULT CBasePin::ProposeMediaType(int position, CMediaType* type) {
  if (!type) return com::E_POINTER;
  // The lock serializes proposals with connection changes, since GetMediaType may depend on the
  // connection.
  std::lock_guard lock(StateLock());
  return GetMediaType(position, type);
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  HRESULT hr = pin->QueryDirection(&other);
  if (com::FAILED(hr)) return hr;
  // Two pins with the same direction, such as two inputs, cannot connect.
  return other == direction_ ? VFW_E_INVALID_DIRECTION : com::S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType& type) { return mt_.Set(type); }

HRESULT CBasePin::CompleteConnect(IPin* /*receivePin*/) { return com::S_OK; }

HRESULT CBasePin::BreakConnect() { return com::S_OK; }

HRESULT CBasePin::GetMediaType(int /*position*/, CMediaType* /*type*/) {
  // Not S_OK, so the enumerator stops at once and negotiation relies on the other pin's types.
  return VFW_S_NO_MORE_ITEMS;
}

}  // namespace dshow
