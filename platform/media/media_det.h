// The media detector (CLSID_MediaDet): what a media file holds, read with
// libavformat.
//
// put_Filename opens the file and reads its stream headers (failing with
// HRESULT_FILE_NOT_FOUND for a missing file and VFW_E_INVALID_FILE_FORMAT
// for one no demuxer recognises); the streams are then counted and
// described until the next put_Filename. A stream's major type is
// MEDIATYPE_Audio or MEDIATYPE_Video (cover art attached to a music file is a
// video stream), GUID_NULL for anything else. get_StreamLength gives the
// length the container states for the current stream (its own duration,
// else the file's), in seconds; an audio stream whose header announces no
// samples has length 0. Decoding is not done here: the music source follows
// the real samples.
//
// One object is used from one thread at a time.
#pragma once

#include <string>

#include "platform/media/interfaces.h"

namespace dshow {

inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = com::MakeHresult(0x8004022F);

// Creation function of the built-in class CLSID_MediaDet (no aggregation).
HRESULT CreateMediaDet(IUnknown* outer, REFIID iid, void** object);

// Why the detector would refuse the file at `path` (UTF-8 bytes), as a short
// English text without the name ("the file is empty", "it cannot be read as
// music (Invalid data found when processing input)"); for the message that
// follows a refusal, which the detector's result code alone cannot explain.
std::string MediaFileFault(const std::string& path);

}  // namespace dshow
