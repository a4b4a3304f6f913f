#include "server/platform/memory_release.h"

#include <cstdlib> // names the C library (__GLIBC__) before it is asked about below

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace norva::server {

void returnLargeBuffersAtOnce()
{
#if defined(__GLIBC__)
    // glibc raises its threshold for mapping a block of its own each time such a block is freed, after
    // which blocks of up to 32 MiB come from the heap and stay there. A fixed threshold stops that.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    // Elsewhere the heap gives free pages back by itself.
}

} // namespace norva::server
