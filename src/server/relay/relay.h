// The shared text: what the Socket.IO namespace "/" of server.exe does.
#pragma once

#include "server/net/socketio_hub.h"

namespace norva::server {

// server.exe: namespace "/" only; a "message" with one text argument goes to every other socket of "/",
// never back to its sender. Other events are ignored. The last text relayed (the PC link's greeting aside)
// goes to every socket that joins later, except the PC's own link.
void installRelay(SocketIoHub &hub);

} // namespace norva::server
