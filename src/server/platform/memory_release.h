// Hands memory the server freed back to the system. The C library keeps freed small blocks for reuse; after a
// burst (a large registration, a dropped peer that was owed many frames) that would stay the process's size.
#pragma once

namespace norva::server {

// Large buffers (transfers, long messages) go back to the system as soon as they are freed, however many
// came and went before: memory a burst of connections took is not kept after they close. Called once at
// start.
void returnLargeBuffersAtOnce();

void releaseFreedMemory();

} // namespace norva::server
