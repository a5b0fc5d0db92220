// CBasePin: a pin of a CBaseFilter and its connection.
//
// A pin shares its filter's reference count (it lives as long as the filter)
// and its state lock, which guards the connection fields (connected_, mt_).
//
// Connecting happens in fixed steps, driven by the output pin's Connect:
//   1. candidates: the given type when it is complete; otherwise the
//      receiving pin's proposals, then this pin's own (GetMediaType), each
//      kept only if it matches the given partial type;
//   2. for each candidate until one succeeds: CheckConnect, CheckMediaType,
//      SetMediaType (this pin's type is fixed), the receiving pin's
//      ReceiveConnection, CompleteConnect (per-connection state such as the
//      allocator is settled here, once);
//   3. on failure after CheckConnect: BreakConnect undoes what was set.
// The receiving side runs CheckConnect, CheckMediaType, SetMediaType and
// CompleteConnect in ReceiveConnection. Connections change only while the
// filter is stopped (VFW_E_NOT_STOPPED otherwise).
#pragma once

#include <mutex>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/filters/base_unknown.h"
#include "platform/filters/interfaces.h"
#include "platform/filters/media_type.h"

namespace dshow {

class CBaseFilter;

class CBasePin : public CUnknown, public IPin {
 public:
  // name: the display name; id: what QueryId and FindPin use (the name when
  // null). A pin is owned by its filter, which deletes it.
  CBasePin(const char* objectName, CBaseFilter* filter, HRESULT* hr, LPCWSTR name,
           PIN_DIRECTION direction, LPCWSTR id = nullptr);
  ~CBasePin() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  // The filter's count.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(WCHAR** id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Under the state lock (or from the pin's own thread of control).
  bool IsConnected() const { return static_cast<bool>(connected_); }
  IPin* GetConnected() const { return connected_.Get(); }
  const CMediaType& CurrentMediaType() const { return mt_; }
  PIN_DIRECTION Direction() const { return direction_; }
  const std::u16string& Name() const { return name_; }
  const std::u16string& Id() const { return id_; }
  CBaseFilter* Filter() const { return filter_; }

  // Streaming starts and stops: called by the filter for connected pins
  // under the state lock.
  virtual HRESULT Active();
  virtual HRESULT Inactive();

  // The proposal at `position`, taken under the state lock (the media-type
  // enumerator's way in).
  HRESULT ProposeMediaType(int position, CMediaType* type);

 protected:
  // The overridable connection steps (see the file comment).
  // Checks the other pin: by default only that its direction differs.
  virtual HRESULT CheckConnect(IPin* pin);
  // Required: S_OK when the type is acceptable.
  virtual HRESULT CheckMediaType(const CMediaType& type) = 0;
  // Fixes the connection type; the base stores it as mt_.
  virtual HRESULT SetMediaType(const CMediaType& type);
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // Undoes CheckConnect..CompleteConnect; called with connected_ still set
  // when a connection goes away.
  virtual HRESULT BreakConnect();
  // This pin's proposals: S_OK with *type filled, VFW_S_NO_MORE_ITEMS past
  // the end (the base proposes nothing). Any other answer ends the list.
  virtual HRESULT GetMediaType(int position, CMediaType* type);

  std::recursive_mutex& StateLock() const;
  bool IsStopped() const;

  CBaseFilter* const filter_;  // not counted: the filter owns the pin
  com::ComPtr<IPin> connected_;
  CMediaType mt_;
  REFERENCE_TIME segmentStart_ = 0;
  REFERENCE_TIME segmentStop_ = 0;
  double segmentRate_ = 1.0;

 private:
  HRESULT AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* partial);
  HRESULT TryCandidates(IPin* receivePin, IEnumMediaTypes* candidates,
                        const AM_MEDIA_TYPE* partial, HRESULT* failure);
  HRESULT AttemptConnection(IPin* receivePin, const CMediaType& type);

  const std::u16string name_;
  const std::u16string id_;
  const PIN_DIRECTION direction_;
};

// Copies UTF-16 text into a fixed array, cut to fit and null-terminated.
void CopyName(WCHAR* target, size_t capacity, const std::u16string& text);
// UTF-16 text in task memory, null-terminated; null when out of memory.
WCHAR* TaskMemString(const std::u16string& text);

}  // namespace dshow
