// What the server holds in memory for all its connections together: frames owed to peers, messages being
// read from them, and the buffers of uploads under way. Each counts what it really allocates; beyond the
// limit the newest demand is refused, or the connection that holds the most is dropped. Lives on the
// server's one I/O thread.
#pragma once

#include <cstddef>

namespace norva::server {

class MemoryBudget
{
public:
    explicit MemoryBudget(std::size_t limit) : limitBytes(limit) {}

    // Counts memory already allocated, whether or not it fits.
    void add(std::size_t bytes) { usedBytes += bytes; }
    void give(std::size_t bytes) { usedBytes -= bytes < usedBytes ? bytes : usedBytes; }
    // Takes `bytes` only while everything held stays within `share` of the limit (a fraction, so that a
    // demand that can wait leaves room for one that cannot).
    bool take(std::size_t bytes, double share = 1.0)
    {
        if (usedBytes + bytes > static_cast<std::size_t>(static_cast<double>(limitBytes) * share))
            return false;
        usedBytes += bytes;
        return true;
    }

    bool over() const { return usedBytes > limitBytes; }
    std::size_t used() const { return usedBytes; }
    std::size_t limit() const { return limitBytes; }

private:
    std::size_t limitBytes;
    std::size_t usedBytes = 0;
};

} // namespace norva::server
