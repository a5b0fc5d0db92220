// The file writer (CLSID_FileWriter, "File Writer"): IBaseFilter +
// IFileSinkFilter. One input pin of the byte-stream type (MEDIATYPE_Stream);
// each sample's start time is the byte offset at which its bytes go into the
// file (a sample without times follows the previous one), so a multiplexer
// can go back and rewrite its headers.
//
// The file is created or truncated when streaming starts and written with
// pwrite as samples arrive; at the end of the stream it is flushed to disk
// (fsync) and closed, and the writer reports EC_COMPLETE to its graph. A
// stop before the end closes the file as it is. Any failure - the file
// cannot be opened (missing folder, a folder of that name, no permission) or
// a write or the flush fails (disk full) - is reported once as
// EC_ERRORABORTEX with the text "Cannot write <file>: <system's reason>"; the
// writer then refuses further samples and never reports completion.
#pragma once

#include "platform/media/interfaces.h"

namespace dshow {

// The creation function of CLSID_FileWriter.
HRESULT CreateFileWriter(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
