// Tunables of the companion server. Production uses the defaults; the conformance fixture and the tests
// shorten the timers so that heartbeats and timeouts can be observed quickly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace norva::server {

using Milliseconds = std::chrono::milliseconds;

struct EngineOptions
{
    Milliseconds pingInterval{25000};
    Milliseconds pingTimeout{20000};
    // The largest WebSocket message a peer may send (advertised in the open packet); a larger one closes
    // that connection. Room for a shared text of several megabytes.
    std::size_t maxPayload = 16 * 1024 * 1024;
    // A connection that joins no namespace within this time is closed.
    Milliseconds connectTimeout{45000};
    // A peer that stops reading must not make the server buffer without end.
    std::size_t maxQueuedBytes = 32 * 1024 * 1024;
};

struct ServerOptions
{
    std::string host = "0.0.0.0";
    std::uint16_t port = 8000;
    std::size_t headerLimit = 8 * 1024;
    // Every single read or write of an HTTP exchange must finish within this time.
    Milliseconds ioTimeout{30000};
    // WebSocket opening handshake and closing handshake.
    Milliseconds handshakeTimeout{10000};
    EngineOptions engine;
};

} // namespace norva::server
