// StavrelFilter: the resizing transform filter of the Stavrel library.
//
// It changes the frame size of an uncompressed RGB stream without doing any
// pixel work on the streaming thread: Transform attaches each input sample to
// an output sample (a PendingSample of the filter's own allocator), and the
// picture is drawn (DrawFrame) into the output buffer only when somebody
// first asks that sample for its buffer, on that caller's thread. A frame
// nobody reads is never drawn.
//
// The editing services drive it through IResize: put_MediaType sets the
// output type asked for (requestedType), put_Size its size and the stretch
// mode. All negotiation compares against requestedType.
//
// Locks: the state lock (CBaseFilter) guards requestedType, the pins and
// their connections; every IResize method holds it for its whole run.
// inputType and outputType change under the state lock and owner's exclusive
// lock, and draws read them under owner's shared lock. stretchMode is atomic:
// a draw reads it as it is at that moment.
#pragma once

#include <atomic>
#include <memory>

#include "platform/com/com_ptr.h"
#include "platform/filters/media_type.h"
#include "platform/filters/transform_filter.h"
#include "stavrel/scaling.h"

namespace stavrel {

class StavrelMemAlloc;
class StavrelOwner;

// {D781FD6A-DBF5-4E25-BA0E-AEF70729C491}
inline constexpr com::GUID CLSID_StavrelFilter{
    0xD781FD6A, 0xDBF5, 0x4E25, {0xBA, 0x0E, 0xAE, 0xF7, 0x07, 0x29, 0xC4, 0x91}};

// The filter's registration data: "Stavrel", MERIT_DO_NOT_USE, two video pins.
extern const dshow::AMOVIESETUP_FILTER kStavrelFilterSetup;

class StavrelFilter : public dshow::CTransformFilter, public dshow::IResize {
 public:
  // The class-table creation function: no object without hr; E_OUTOFMEMORY
  // in *hr when the filter or its allocator cannot be made.
  static dshow::CUnknown* CreateInstance(dshow::IUnknown* outer, dshow::HRESULT* hr);

  StavrelFilter(dshow::IUnknown* outer, dshow::HRESULT* hr);
  ~StavrelFilter() override;

  DSHOW_DECLARE_IUNKNOWN
  dshow::HRESULT NonDelegatingQueryInterface(dshow::REFIID iid, void** object) override;

  // IResize
  dshow::HRESULT get_Size(int* height, int* width, dshow::LONG* flag) override;
  dshow::HRESULT get_InputSize(int* height, int* width) override;
  // A new size asks the graph to reconnect a connected output first. Before
  // any put_MediaType there is no size to change: E_UNEXPECTED, nothing
  // changed. A size whose image would not fit a sample size (beyond 2^31 - 1
  // bytes, or negative): E_INVALIDARG, nothing changed.
  dshow::HRESULT put_Size(int height, int width, dshow::LONG flag) override;
  dshow::HRESULT get_MediaType(dshow::AM_MEDIA_TYPE* type) override;
  dshow::HRESULT put_MediaType(const dshow::AM_MEDIA_TYPE* type) override;

  // CTransformFilter
  dshow::CBasePin* GetPin(int index) override;
  dshow::HRESULT Transform(dshow::IMediaSample* input, dshow::IMediaSample* output) override;
  dshow::HRESULT CheckInputType(const dshow::CMediaType& type) override;
  dshow::HRESULT CheckTransform(const dshow::CMediaType& input,
                                const dshow::CMediaType& output) override;
  dshow::HRESULT DecideBufferSize(dshow::IMemAllocator* allocator,
                                  dshow::ALLOCATOR_PROPERTIES* properties) override;
  dshow::HRESULT GetMediaType(int position, dshow::CMediaType* type) override;
  dshow::HRESULT SetMediaType(dshow::PIN_DIRECTION direction, const dshow::CMediaType& type) override;
  dshow::HRESULT BreakConnect(dshow::PIN_DIRECTION direction) override;
  const dshow::AMOVIESETUP_FILTER* GetSetupData() override;

  // Draws source's picture into destination with the connected types and
  // the current stretch mode. Called by a PendingSample on the thread that
  // first reads it, under owner's shared lock.
  dshow::HRESULT DrawPending(dshow::IMediaSample* source, dshow::IMediaSample* destination);

  // Not counted; the filter holds it for its whole life.
  dshow::IMemAllocator* OwnAllocator() const;

 private:
  dshow::CMediaType requestedType;
  std::atomic<int32_t> stretchMode{3};  // RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX
  dshow::CMediaType inputType;
  dshow::CMediaType outputType;

  // What the per-frame path needs of a connected type, worked out once when
  // its pin connects (SetMediaType) and guarded like the type itself.
  struct ConnectedFrame {
    bool hasFormat = false;              // a VideoInfo block is there
    bool drawable = false;               // ... and it is uncompressed
    stavrel::BITMAPINFOHEADER header{};  // as the kernels take it
    int64_t imageSize = 0;               // DibImageSize of header
  };
  static ConnectedFrame Describe(const dshow::CMediaType& type);
  ConnectedFrame inputFrame;
  ConnectedFrame outputFrame;
  std::shared_ptr<StavrelOwner> owner;
  com::ComPtr<StavrelMemAlloc> ownAllocator;
};

}  // namespace stavrel
