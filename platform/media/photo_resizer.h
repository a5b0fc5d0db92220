// Fits a decoded photo into the group's frame through the resizer class
// named to the render engine (IRenderEngine2::SetResizerGUID).
//
// For each photo a resizer is created through COM and configured through
// IResize before anything is connected: put_MediaType with the group type,
// then put_Size(height, width, stretch mode). A private chain is then built
// around it, outside any graph and stopped again before Resize returns:
//   push pin (the photo's size) -> resizer -> collect pin (the group type).
// The photo is delivered once; the resizer's output sample is read with
// GetPointer (the draw happens there; its result is checked, since a second
// call would return the undrawn buffer with S_OK), copied out and released
// at once, so the resizer's single output buffer and the input sample it
// holds are never kept waiting.
//
// When the resizer class cannot be created (not registered, library
// missing, no IResize), the built-in resize takes over for this and every
// later photo: the same geometry per stretch mode as the resizer (the band
// cut for "no letterbox", the centred picture with black bands for
// "preserve aspect ratio", the centred copy for "crop"), scaled with
// libswscale (area averaging when reducing). GUID_NULL names no class and
// means the built-in resize from the start.
//
// One object is used by one thread, which must have initialised COM.
#pragma once

#include <string>

#include "platform/filters/media_type.h"
#include "platform/media/photo_decoder.h"

namespace dshow {

class PhotoResizer {
 public:
  // groupType: RGB24 VideoInfo, bottom-up (what ReadRenderPlan checked).
  PhotoResizer(const GUID& resizerClass, const CMediaType& groupType);

  // Draws `photo` into *frame (allocated here at the group's size). False
  // with a reason when the resizer refuses or fails.
  bool Resize(const Picture& photo, int stretchMode, Picture* frame, std::string* reason);
  // Whether the built-in resize has been used (the class could not be made).
  bool UsingBuiltin() const { return builtin_; }

 private:
  bool ResizeThroughClass(const Picture& photo, int stretchMode, Picture* frame, std::string* reason);

  const GUID resizerClass_;
  const CMediaType groupType_;
  const int width_;
  const int height_;
  bool builtin_;
};

// The built-in resize alone, for the fallback and for tests.
bool BuiltinResize(const Picture& photo, int stretchMode, Picture* frame);

}  // namespace dshow
