#include "platform/media/media_classes.h"

#include <iterator>

#include "platform/com/com.h"
#include "platform/media/guids.h"

namespace dshow {

// One table for the whole layer: each component adds its row here, as
//   {&CLSID_FilterGraph, "FilterGraph", &FilterGraph::Create},
void RegisterMediaClasses() {}

}  // namespace dshow
