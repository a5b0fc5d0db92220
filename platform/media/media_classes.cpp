#include "platform/media/media_classes.h"

#include <iterator>

#include "platform/com/com.h"
#include "platform/media/guids.h"
#include "platform/media/media_det.h"
#include "platform/media/render_engine.h"
#include "platform/media/timeline.h"

namespace dshow {

namespace {

// One table for the whole layer: each component adds its row here.
const com::BuiltinClass kMediaClasses[] = {
    {&CLSID_AMTimeline, "AMTimeline", &CreateTimeline},
    {&CLSID_MediaDet, "MediaDet", &CreateMediaDet},
    {&CLSID_RenderEngine, "RenderEngine", &CreateRenderEngine},
};

}  // namespace

void RegisterMediaClasses() { com::CoRegisterBuiltinClasses(kMediaClasses, std::size(kMediaClasses)); }

}  // namespace dshow
