// What the Socket.IO namespaces do in each program built on the server.
#pragma once

#include "server/socketio_hub.h"

namespace norva::server {

// server.exe: namespace "/" only; a "message" with one text argument goes to every other socket of "/",
// never back to its sender. Other events are ignored. The last text relayed (the PC link's greeting aside)
// goes to every socket that joins later, except the PC's own link.
void installRelay(SocketIoHub &hub);

// socketio-test-server: namespaces "/" and "/custom" behaving like the Socket.IO project's reference test
// server: "auth" with the CONNECT payload on connection, "message-back" echoing "message", and
// "message-with-ack" acknowledged with its own arguments.
void installConformanceFixture(SocketIoHub &hub);

} // namespace norva::server
