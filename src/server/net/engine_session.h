// The hand-over from the HTTP side to an Engine.IO session, and the sessions of one server.
#pragma once

#include "server/net/connection.h"
#include "server/net/server_options.h"
#include "server/net/socketio_hub.h"
#include "server/net/transport.h"

#include <memory>
#include <string>

namespace norva::server {

// Every Engine.IO session of one server.
class EngineSessions;
class MemoryBudget;
std::unique_ptr<EngineSessions, void (*)(EngineSessions *)> makeEngineSessions(net::io_context &io,
                                                                             const ServerOptions &options,
                                                                             SocketIoHub &hub,
                                                                             MemoryBudget &budget);

// Completes the WebSocket upgrade of `request` on `stream` and runs the Engine.IO session until it ends.
// `leftover`: bytes the peer sent after its request, already read. `slot` is held as long as the connection,
// and can end it; it is marked proven once a device joins the relay.
// `who`: the peer's address, whether it is on this computer, and the token it presented.
net::awaitable<void> acceptEngineSession(EngineSessions &sessions, beast::tcp_stream stream, HttpHead request,
                                         std::string leftover, ConnectionSlot slot, EngineLink who);

} // namespace norva::server
