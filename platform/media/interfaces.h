// The media platform's graph, device and editing-services interfaces as far as
// this system uses them (the filter-level interfaces are in
// platform/filters/interfaces.h).
//
// Conventions as there: an interface pointer handed out through an out
// parameter carries one reference that the caller releases; pointers passed
// in are borrowed for the call; text handed out as a BSTR is freed by the
// caller with com::SysFreeString; an AM_MEDIA_TYPE filled for the caller owns
// a format block in task memory (FreeMediaType). Times are 100-ns counts.
#pragma once

#include <cstdint>

#include "platform/com/variant.h"
#include "platform/filters/interfaces.h"

namespace dshow {

using com::BSTR;
using com::VARIANT;
using LONG_PTR = intptr_t;
using LONGLONG = int64_t;

// ---------------------------------------------------------------------------
// The filter graph.

// AddFilter gave the filter another name than asked for (the name was taken).
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
// The filter named is not in this graph.
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = com::MakeHresult(0x8004025F);

// Event codes of IMediaEvent and IMediaEventSink.
inline constexpr LONG EC_COMPLETE = 0x01;    // p1: HRESULT of the stream's end
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;  // p1: HRESULT
// p1: HRESULT, p2: a BSTR describing what failed (naming the file where a
// file is concerned); FreeEventParams frees it.
inline constexpr LONG EC_ERRORABORTEX = 0x45;

// What a filter in a graph finds through QueryInterface on the graph it
// joined, to report completion and errors. The graph takes ownership of a
// BSTR passed with EC_ERRORABORTEX. Callable from any thread.
struct IMediaEventSink : IUnknown {
  static constexpr GUID kIid{0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IGraphBuilder : IFilterGraph {
  static constexpr GUID kIid{0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  // Intelligent connect: directly when the pins agree, otherwise through
  // intermediate filters (such as a colour converter) that the graph adds.
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;

 protected:
  ~IGraphBuilder() = default;
};

struct IMediaControl : IUnknown {
  static constexpr GUID kIid{0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  // Ends streaming: every streaming thread has ended and every sample has
  // been released when it returns.
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG timeoutMs, FILTER_STATE* state) = 0;

 protected:
  ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
  static constexpr GUID kIid{0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  // The next event, waiting up to timeoutMs (negative: no limit); E_ABORT
  // when none came. The caller frees the parameters with FreeEventParams.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) = 0;
  // Waits until the graph has completed (EC_COMPLETE from every renderer) or
  // aborted; *code receives EC_COMPLETE, EC_ERRORABORT(EX), EC_USERABORT, or
  // 0 with E_ABORT when the time ran out.
  virtual HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEvent() = default;
};

// Capability bits of IMediaSeeking.
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x100;

// On the graph: the answers of the filters that expose it (the sources).
// On a filter: its own stream. Safe to call from any thread while streaming.
struct IMediaSeeking : IUnknown {
  static constexpr GUID kIid{0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  // The stream time reached so far.
  virtual HRESULT GetCurrentPosition(LONGLONG* position) = 0;

 protected:
  ~IMediaSeeking() = default;
};

// ---------------------------------------------------------------------------
// Capture graph building, the multiplexer, the file writer, the grabber.

struct IFileSinkFilter : IUnknown {
  static constexpr GUID kIid{0xA2104830, 0x7C70, 0x11CF, {0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6}};
  virtual HRESULT SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE* type) = 0;
  // *fileName: task memory (CoTaskMemFree); type may be null.
  virtual HRESULT GetCurFile(WCHAR** fileName, AM_MEDIA_TYPE* type) = 0;

 protected:
  ~IFileSinkFilter() = default;
};

struct ICaptureGraphBuilder2 : IUnknown {
  static constexpr GUID kIid{0x93E5A4E0, 0x2D50, 0x11D2, {0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D}};
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  // type: MEDIASUBTYPE_Avi. Adds a multiplexer and a file writer for the
  // file to the graph, connected; hands out either (each may be null).
  virtual HRESULT SetOutputFileName(const GUID* type, LPCWSTR fileName, IBaseFilter** mux,
                                    IFileSinkFilter** sink) = 0;

 protected:
  ~ICaptureGraphBuilder2() = default;
};

enum InterleavingMode : int {
  INTERLEAVE_NONE = 0,
  INTERLEAVE_CAPTURE = 1,
  INTERLEAVE_FULL = 2,
  INTERLEAVE_NONE_BUFFERED = 3,
};

struct IConfigInterleaving : IUnknown {
  static constexpr GUID kIid{0xBEE3D220, 0x157B, 0x11D0, {0xBD, 0x23, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
  virtual HRESULT put_Mode(InterleavingMode mode) = 0;
  virtual HRESULT get_Mode(InterleavingMode* mode) = 0;
  virtual HRESULT put_Interleaving(const REFERENCE_TIME* leave, const REFERENCE_TIME* preroll) = 0;
  virtual HRESULT get_Interleaving(REFERENCE_TIME* leave, REFERENCE_TIME* preroll) = 0;

 protected:
  ~IConfigInterleaving() = default;
};

// A pass-through filter that restricts the media type of its connections.
// This platform's grabber takes no callback and buffers nothing.
struct ISampleGrabber : IUnknown {
  static constexpr GUID kIid{0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};
  // Major type required; subtype and format type when not GUID_NULL.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;

 protected:
  ~ISampleGrabber() = default;
};

// ---------------------------------------------------------------------------
// Device enumeration (the compressor categories).

struct IErrorLog;
struct IBindCtx;

struct IPropertyBag : IUnknown {
  static constexpr GUID kIid{0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
  // value->vt names the wanted type (VT_BSTR for text, VT_EMPTY for any);
  // E_INVALIDARG for an unknown name.
  virtual HRESULT Read(LPCWSTR name, VARIANT* value, IErrorLog* log) = 0;
  virtual HRESULT Write(LPCWSTR name, VARIANT* value) = 0;

 protected:
  ~IPropertyBag() = default;
};

struct IMoniker : IUnknown {
  static constexpr GUID kIid{0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // Creates the object the moniker names (a compressor filter).
  virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
  // IPropertyBag of the entry.
  virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;

 protected:
  ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
  static constexpr GUID kIid{0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** copy) = 0;

 protected:
  ~IEnumMoniker() = default;
};

struct ICreateDevEnum : IUnknown {
  static constexpr GUID kIid{0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
  // S_FALSE and a null enumerator for a category without entries.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) = 0;

 protected:
  ~ICreateDevEnum() = default;
};

// ---------------------------------------------------------------------------
// The editing services: timeline model, media detector, render engine.

enum TIMELINE_MAJOR_TYPE : int {
  TIMELINE_MAJOR_TYPE_COMPOSITE = 1,
  TIMELINE_MAJOR_TYPE_TRACK = 2,
  TIMELINE_MAJOR_TYPE_SOURCE = 4,
  TIMELINE_MAJOR_TYPE_TRANSITION = 8,
  TIMELINE_MAJOR_TYPE_EFFECT = 16,
  TIMELINE_MAJOR_TYPE_GROUP = 128,
};

// Stretch modes of a source (the resize flags of IResize).
inline constexpr int RESIZEF_STRETCH = 0;
inline constexpr int RESIZEF_CROP = 1;
inline constexpr int RESIZEF_PRESERVEASPECTRATIO = 2;
inline constexpr int RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX = 3;

struct IAMTimelineObj;

struct IAMTimeline : IUnknown {
  static constexpr GUID kIid{0x78530B74, 0x61F9, 0x11D2, {0x8C, 0xAD, 0x00, 0xA0, 0x24, 0x58, 0x09, 0x02}};
  // A new node of the kind, not yet placed anywhere.
  virtual HRESULT CreateEmptyNode(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type) = 0;
  virtual HRESULT AddGroup(IAMTimelineObj* group) = 0;
  virtual HRESULT GetGroupCount(LONG* count) = 0;
  virtual HRESULT GetGroup(IAMTimelineObj** group, LONG index) = 0;
  virtual HRESULT SetDefaultFPS(double fps) = 0;
  virtual HRESULT GetDefaultFPS(double* fps) = 0;
  // The end of the latest object of any group.
  virtual HRESULT GetDuration(REFERENCE_TIME* duration) = 0;

 protected:
  ~IAMTimeline() = default;
};

struct IAMTimelineObj : IUnknown {
  static constexpr GUID kIid{0x78530B77, 0x61F9, 0x11D2, {0x8C, 0xAD, 0x00, 0xA0, 0x24, 0x58, 0x09, 0x02}};
  virtual HRESULT GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  virtual HRESULT SetStartStop(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  virtual HRESULT GetTimelineType(TIMELINE_MAJOR_TYPE* type) = 0;
  // The class of what the node stands for (a transition's effect).
  virtual HRESULT GetSubObjectGUID(GUID* guid) = 0;
  virtual HRESULT SetSubObjectGUID(GUID guid) = 0;
  // The timeline the node was made by (null after it went away).
  virtual HRESULT GetTimelineNoRef(IAMTimeline** timeline) = 0;
  // The node that holds this one (null when unplaced).
  virtual HRESULT GetParent(IAMTimelineObj** parent) = 0;

 protected:
  ~IAMTimelineObj() = default;
};

// On a group node. The media type is copied, with its format block.
struct IAMTimelineGroup : IUnknown {
  static constexpr GUID kIid{0x9EED4F00, 0xB8A6, 0x11D2, {0x80, 0x23, 0x00, 0xC0, 0xDF, 0x10, 0xD4, 0x34}};
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT SetOutputFPS(double fps) = 0;
  virtual HRESULT GetOutputFPS(double* fps) = 0;
  virtual HRESULT SetPreviewMode(BOOL preview) = 0;
  virtual HRESULT GetPreviewMode(BOOL* preview) = 0;

 protected:
  ~IAMTimelineGroup() = default;
};

// On a group (a group is a composition) and on a composition node.
struct IAMTimelineComp : IUnknown {
  static constexpr GUID kIid{0xEAE58536, 0x622E, 0x11D2, {0x8C, 0xAD, 0x00, 0xA0, 0x24, 0x58, 0x09, 0x02}};
  // priority -1 appends; a later track lies above the earlier ones.
  virtual HRESULT VTrackInsBefore(IAMTimelineObj* track, LONG priority) = 0;
  virtual HRESULT VTrackGetCount(LONG* count) = 0;
  virtual HRESULT GetVTrack(IAMTimelineObj** track, LONG priority) = 0;

 protected:
  ~IAMTimelineComp() = default;
};

struct IAMTimelineTrack : IUnknown {
  static constexpr GUID kIid{0xEAE58538, 0x622E, 0x11D2, {0x8C, 0xAD, 0x00, 0xA0, 0x24, 0x58, 0x09, 0x02}};
  virtual HRESULT SrcAdd(IAMTimelineObj* source) = 0;
  virtual HRESULT GetSourcesCount(LONG* count) = 0;
  // The first source starting at or after *time; *time becomes its stop.
  // S_FALSE and null when there is none.
  virtual HRESULT GetNextSrc(IAMTimelineObj** source, REFERENCE_TIME* time) = 0;

 protected:
  ~IAMTimelineTrack() = default;
};

struct IAMTimelineSrc : IUnknown {
  static constexpr GUID kIid{0x78530B79, 0x61F9, 0x11D2, {0x8C, 0xAD, 0x00, 0xA0, 0x24, 0x58, 0x09, 0x02}};
  virtual HRESULT GetMediaTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  virtual HRESULT SetMediaTimes(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  // The file name, as a plain wide string (copied).
  virtual HRESULT SetMediaName(LPCWSTR name) = 0;
  virtual HRESULT GetMediaName(BSTR* name) = 0;
  virtual HRESULT SetStretchMode(int mode) = 0;
  virtual HRESULT GetStretchMode(int* mode) = 0;

 protected:
  ~IAMTimelineSrc() = default;
};

// On a track: the transitions that lie on it.
struct IAMTimelineTransable : IUnknown {
  static constexpr GUID kIid{0x378FA386, 0x622E, 0x11D2, {0x8C, 0xAD, 0x00, 0xA0, 0x24, 0x58, 0x09, 0x02}};
  virtual HRESULT TransAdd(IAMTimelineObj* transition) = 0;
  virtual HRESULT TransGetCount(LONG* count) = 0;
  // As IAMTimelineTrack::GetNextSrc, for transitions.
  virtual HRESULT GetNextTrans(IAMTimelineObj** transition, REFERENCE_TIME* time) = 0;

 protected:
  ~IAMTimelineTransable() = default;
};

struct IMediaDet : IUnknown {
  static constexpr GUID kIid{0x65BD0710, 0x24D2, 0x4FF7, {0x93, 0x24, 0xED, 0x2E, 0x5D, 0x3A, 0xBA, 0xFA}};
  virtual HRESULT put_Filename(LPCWSTR fileName) = 0;
  virtual HRESULT get_OutputStreams(LONG* count) = 0;
  virtual HRESULT put_CurrentStream(LONG index) = 0;
  virtual HRESULT get_CurrentStream(LONG* index) = 0;
  // Major type of the current stream.
  virtual HRESULT get_StreamType(GUID* type) = 0;
  // Length of the current stream in seconds.
  virtual HRESULT get_StreamLength(double* seconds) = 0;

 protected:
  ~IMediaDet() = default;
};

// Returned by IRenderEngine::ConnectFrontEnd when the render part of the graph
// was thrown away and must be connected again.
inline constexpr HRESULT S_WARN_OUTPUTRESET = 40404;

struct IRenderEngine : IUnknown {
  static constexpr GUID kIid{0x6BEE3A81, 0x66C9, 0x11D2, {0x91, 0x8F, 0x00, 0xC0, 0xDF, 0x10, 0xD4, 0x34}};
  virtual HRESULT SetTimelineObject(IAMTimeline* timeline) = 0;
  virtual HRESULT GetTimelineObject(IAMTimeline** timeline) = 0;
  // Builds the graph's front end from the timeline: one output pin per group.
  virtual HRESULT ConnectFrontEnd() = 0;
  virtual HRESULT GetFilterGraph(IGraphBuilder** graph) = 0;
  // S_OK and the group's output pin; S_FALSE or an error when there is none.
  virtual HRESULT GetGroupOutputPin(LONG group, IPin** pin) = 0;
  // Tears the front end down and lets go of the graph.
  virtual HRESULT ScrapIt() = 0;
  // The graph ConnectFrontEnd builds into, instead of a new one made through
  // CLSID_FilterGraph; only before the front end is connected
  // (VFW_E_WRONG_STATE afterwards).
  virtual HRESULT SetFilterGraph(IGraphBuilder* graph) = 0;

 protected:
  ~IRenderEngine() = default;
};

struct IRenderEngine2 : IUnknown {
  static constexpr GUID kIid{0x6BEE3A82, 0x66C9, 0x11D2, {0x91, 0x8F, 0x00, 0xC0, 0xDF, 0x10, 0xD4, 0x34}};
  // The class created (through COM) for every resize.
  virtual HRESULT SetResizerGUID(GUID resizer) = 0;

 protected:
  ~IRenderEngine2() = default;
};

}  // namespace dshow
