// The AVI multiplexer (CLSID_AviDest, "AVI Mux"): IBaseFilter +
// IConfigInterleaving.
//
// Inputs: one to start with, named "Input 01"; once the last one is
// connected, a further one is offered. Each connected input becomes one
// stream of the file, in pin order. An input takes
//   - video in the VideoInfo format: compressed under the four-character code
//     in biCompression (the codec data, when the codec has any, follows the
//     VIDEOINFOHEADER in the format block), or uncompressed 24/32-bit RGB;
//   - audio in the WaveFormatEx format: PCM, or a compressed format tag
//     (0x0055 MPEG Layer-3, ...) with its extra bytes after the header;
// and keeps the code or tag as it is in the file. A sample's sync point flag
// marks a key frame; its start time places it in its stream.
//
// Output "AVI Out" (MEDIATYPE_Stream, MEDIASUBTYPE_Avi) carries the file as
// byte samples whose start time is their offset in the file, for the file
// writer; libavformat's AVI muxer writes into it through a small buffer as
// samples arrive, and seeks back to finish the headers and index, so the
// movie is never held in memory. The file is finished (index, headers) when
// every connected input has had its end of stream; then the end of stream
// goes downstream. A stop before that leaves the file unfinished.
//
// Interleaving: in INTERLEAVE_FULL mode an input whose next sample starts
// more than the interleave time after the position of another input that has
// not ended waits until that one catches up or ends (a stop ends the wait),
// so no stream runs ahead and memory stays bounded; inputs must be fed by
// different threads. In the other modes samples are written as they come.
// The default is INTERLEAVE_CAPTURE with one second; preroll is kept and
// reported, it changes nothing in the file.
//
// Failures of the muxer itself are reported to the graph as EC_ERRORABORTEX
// naming the file; failures downstream are the file writer's to report.
#pragma once

#include "platform/media/interfaces.h"

namespace dshow {

// The creation function of CLSID_AviDest.
HRESULT CreateAviMux(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
