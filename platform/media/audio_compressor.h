// The audio compressor (CLSID_AudioCompressor): the filter an audio
// compressor entry of the device enumerator binds to ("MPEG Layer-3",
// libmp3lame, format tag 0x0055), configured through ICompressorSetup.
//
// Input: PCM in the WaveFormatEx format, 8, 16 or 32-bit integer or 32-bit
// float, any channel count and rate; it is converted with libswresample to
// what the encoder takes (more than two channels are mixed to stereo, a rate
// MP3 lacks goes to the nearest one it has). Output: MPEG Layer-3 at
// 128 kbit/s (64 kbit/s mono), one sample per MP3 frame, with the
// MPEGLAYER3WAVEFORMAT fields after the WAVEFORMATEX; sample times count
// whole frames from the start. The last partial frame and the frames the
// encoder holds back are flushed at the end of the stream.
#pragma once

#include "platform/filters/types.h"

namespace dshow {

// The creation function of CLSID_AudioCompressor.
HRESULT CreateAudioCompressor(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
