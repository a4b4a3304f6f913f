// Tunables of the companion server. Production uses the defaults; the conformance fixture and the tests
// shorten the timers so that heartbeats and timeouts can be observed quickly.
#pragma once

#include "protocol/app_rules.h"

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
    std::size_t maxPayload = protocol::app::maxPayloadBytes;
    // A connection that joins no namespace within this time is closed.
    Milliseconds connectTimeout{45000};
    // What the server may owe one connection (frames not yet taken by its socket, counted with what each
    // costs in memory besides its bytes): a peer that stops reading is dropped beyond either cap. Room for
    // the largest shared text twice (one being written, the next waiting).
    std::size_t maxQueuedBytes = 40 * 1024 * 1024;
    std::size_t maxQueuedFrames = 16384;
};

struct ServerOptions
{
    std::string host = "0.0.0.0";
    std::uint16_t port = 8000;
    std::size_t headerLimit = 8 * 1024;
    // Every single read or write of an HTTP exchange must finish within this time.
    Milliseconds ioTimeout{30000};
    // Connections served at once (HTTP and Socket.IO); lowered to what the process's descriptor limit
    // allows. Beyond it idle keep-alive connections make room, then newcomers get a 503.
    std::size_t maxConnections = 4096;
    // WebSocket opening handshake and closing handshake.
    Milliseconds handshakeTimeout{10000};
    // A connection from another device that has not shown the pairing token: the time it has to send a
    // request head or to join the relay, and how many such connections one device (one address, one /64
    // for IPv6) may hold at once. Beyond that its oldest one goes.
    Milliseconds joinDeadline{5000};
    std::size_t unprovenPerDevice = 32;
    // A streamed upload body must come at least this fast, taken over each `ioTimeout`: a trickle cannot
    // hold a connection and its buffer for ever.
    std::size_t minimumBodyRate = 1024; // bytes per second
    // What the server may hold for all connections together (frames owed to peers, messages being read,
    // upload buffers); beyond it the connection holding the most is dropped, or a new upload must wait.
    std::size_t memoryBudget = 256 * 1024 * 1024;
    EngineOptions engine;
    // Where files from phones land, and where the pairing token is kept; empty: the user's defaults.
    std::string receivedFolder;
    std::string configFolder;
};

} // namespace norva::server
