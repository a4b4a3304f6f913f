// One HTTP connection while it is served, as Beast's sessions go: read a request's head, judge it, read its
// body (held, or streamed to its route's sink by upload_stream.cpp), have the route answer, write the
// answer (body_writer.cpp), until the peer or the server ends the connection; a Socket.IO handshake hands
// the connection over to an Engine.IO session.
#pragma once

#include "server/net/http_connection.h"

#include <string>

namespace norva::server {

// Serves the connection until it ends. `peer`: the remote address; `slot`: its place among the server's
// connections, whose `close` this sets.
net::awaitable<void> serveHttp(HttpContext &context, tcp::socket socket, ConnectionSlot slot, std::string peer);

} // namespace norva::server
