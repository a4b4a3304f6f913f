// Hands memory the server freed back to the system. The C library keeps freed small blocks for reuse; after a
// burst (a large registration, a dropped peer that was owed many frames) that would stay the process's size.
#pragma once

namespace norva::server {

void releaseFreedMemory();

} // namespace norva::server
