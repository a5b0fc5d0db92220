/*
 * Lists the layer's built-in classes with their names and create functions, and hands that table
 * to the COM runtime's class list.
 */
#include "platform/filters/filter_classes.h"

#include <iterator>

#include "platform/com/com.h"
#include "platform/filters/filter_mapper.h"
#include "platform/filters/guids.h"
#include "platform/filters/mem_allocator.h"

namespace dshow {

namespace {

const com::BuiltinClass kFilterClasses[] = {
    {&CLSID_FilterMapper2, "FilterMapper2", &FilterMapper::Create},
    {&CLSID_MemoryAllocator, "MemoryAllocator", &CMemAllocator::Create},
};

}  // namespace

void RegisterFilterClasses() {
  com::CoRegisterBuiltinClasses(kFilterClasses, std::size(kFilterClasses));
}

}  // namespace dshow
