#include "server/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace norva::server {

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    // Elsewhere the heap gives free pages back by itself.
}

} // namespace norva::server
