// The render engine (CLSID_RenderEngine): IRenderEngine, IRenderEngine2.
//
// ConnectFrontEnd reads the timeline (through its interfaces, once), makes
// a filter graph through CoCreateInstance(CLSID_FilterGraph) unless one was
// given with SetFilterGraph, and adds one source filter of its own,
// "Timeline Source", with one output pin per group in group order
// (render_source.h says what the pins deliver). A second ConnectFrontEnd
// replaces that filter; when pins of the old one were connected it answers
// S_WARN_OUTPUTRESET. The resizer named with SetResizerGUID is created
// through COM for every photo (photo_resizer.h, with the built-in resize
// when the class cannot be made); without one the built-in resize is used.
//
// Beyond the platform's interfaces the engine answers IRenderStatistics,
// the counters of the current front end's renders (for tests and the
// benchmark).
//
// The engine is driven from one thread (the window's); the graph streams on
// its own threads.
#pragma once

#include <cstdint>

#include "platform/media/interfaces.h"

namespace dshow {

struct RenderStatistics {
  int64_t photosDecoded = 0;
  int64_t decodeMicroseconds = 0;  // time spent decoding, all photos together
  int64_t photosResized = 0;
  int64_t builtinResizes = 0;      // of those, by the built-in resize
  int64_t picturesHeldPeak = 0;    // fitted photos held at once (on screen and made ahead)
  int64_t framesDelivered = 0;
  int64_t framesComposed = 0;      // frames blended anew (transitions)
  int64_t framesReused = 0;        // frames copied from a picture already made
  int64_t audioFramesDelivered = 0;
};

struct IRenderStatistics : IUnknown {
  static constexpr GUID kIid{0x1F3E8D25, 0x6A0B, 0x4C7D, {0xA1, 0x52, 0x7E, 0x90, 0x3B, 0x44, 0xC8, 0x0D}};
  virtual HRESULT GetStatistics(RenderStatistics* statistics) = 0;

 protected:
  ~IRenderStatistics() = default;
};

// Creation function of the built-in class CLSID_RenderEngine (no aggregation).
HRESULT CreateRenderEngine(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
