/*
 * Asks glibc to trim its heap; built against another C library, the function does nothing.
 */
#include "core/runtime/Memory.h"

#include <malloc.h>

namespace vantrel {

void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace vantrel
