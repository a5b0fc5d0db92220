#include "platform/media/media_classes.h"

#include <iterator>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/com/com.h"
#include "platform/media/audio_compressor.h"
#include "platform/media/avi_mux.h"
#include "platform/media/capture_graph_builder.h"
#include "platform/media/colour_converter.h"
#include "platform/media/device_enum.h"
#include "platform/media/file_writer.h"
#include "platform/media/filter_graph.h"
#include "platform/media/guids.h"
#include "platform/media/media_det.h"
#include "platform/media/render_engine.h"
#include "platform/media/sample_grabber.h"
#include "platform/media/timeline.h"
#include "platform/media/video_compressor.h"

namespace dshow {

namespace {

// One table for the whole layer: each component adds its row here.
const com::BuiltinClass kMediaClasses[] = {
    {&CLSID_FilterGraph, "FilterGraph", &CreateFilterGraph},
    {&CLSID_CaptureGraphBuilder2, "CaptureGraphBuilder2", &CreateCaptureGraphBuilder},
    {&CLSID_SampleGrabber, "SampleGrabber", &CreateSampleGrabber},
    {&CLSID_AviDest, "AviDest", &CreateAviMux},
    {&CLSID_FileWriter, "FileWriter", &CreateFileWriter},
    {&CLSID_Colour, "Colour", &CreateColourConverter},
    {&CLSID_SystemDeviceEnum, "SystemDeviceEnum", &CreateSystemDeviceEnum},
    {&CLSID_VideoCompressor, "VideoCompressor", &CreateVideoCompressor},
    {&CLSID_AudioCompressor, "AudioCompressor", &CreateAudioCompressor},
    {&CLSID_AMTimeline, "AMTimeline", &CreateTimeline},
    {&CLSID_MediaDet, "MediaDet", &CreateMediaDet},
    {&CLSID_RenderEngine, "RenderEngine", &CreateRenderEngine},
};

}  // namespace

void RegisterMediaClasses() {
  // The program keeps no log: the libraries' own console messages (encoder
  // notes, converter warnings) would only reach a terminal nobody reads.
  // Failures reach the program as results and graph events.
  av_log_set_level(AV_LOG_QUIET);
  com::CoRegisterBuiltinClasses(kMediaClasses, std::size(kMediaClasses));
}

}  // namespace dshow
