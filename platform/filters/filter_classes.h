// The built-in classes of the filter layer (the filter mapper and the
// memory allocator), created through com::CoCreateInstance.
//
// Every module that links this layer has its own copy of the COM runtime's
// class list, so each one calls RegisterFilterClasses before creating these
// classes: the program at start-up, an in-process server from its load-time
// hook (ServerLoad). Calling it again has no further effect.
#pragma once

namespace dshow {

void RegisterFilterClasses();

}  // namespace dshow
