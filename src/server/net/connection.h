// One connection's place among the server's connections, held by whoever serves it (the HTTP session, then
// the Engine.IO session it may become); the entry goes when the last holder lets go. Lives on the server's
// one I/O thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace norva::server {

struct ConnectionEntry
{
    // Ends the connection at once; unset while nobody can end it (and after it was called).
    std::function<void()> close;
    // Idle between requests: may be closed to make room for another connection.
    bool waitingForRequest = false;
    // From another device, not a program on this computer.
    bool device = false;
    // The device showed the current pairing token (or joined the relay with it). Until then the connection
    // is cheap to drop: it has a short time to show it, and gives way to paired peers.
    bool proven = false;
    // The device's address (its /64 for IPv6): what a cap on one device's connections counts by.
    std::string source;
    std::chrono::steady_clock::time_point since;

    // Calls and forgets `close`; false when it was unset.
    bool end()
    {
        if (!close)
            return false;
        auto ending = std::move(close);
        close = nullptr;
        ending();
        return true;
    }
};
using ConnectionSlot = std::shared_ptr<ConnectionEntry>;

} // namespace norva::server
