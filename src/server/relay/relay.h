// The shared text: what the Socket.IO namespace "/" of server.exe does.
#pragma once

#include "server/net/socketio_hub.h"

#include <optional>
#include <string>

namespace norva::server {

// Namespace "/" only; a "message" with one text argument goes to every other socket of "/", never back to
// its sender. Other events are ignored. The last text relayed (the PC link's greeting aside) goes to every
// socket that joins later, except the PC's own link. Lives as long as the hub.
class Relay
{
public:
    explicit Relay(SocketIoHub &hub);
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // The devices were dropped (a pairing reset): the text shared with them is not handed to the next one.
    void forgetText() { lastText.reset(); }

private:
    void onEvent(SocketIoHub &hub, const SocketRef &from, const protocol::sio::PacketView &packet);
    void onConnect(SocketIoHub &hub, const SocketRef &socket);

    // What a phone opening the page sees at once.
    std::optional<std::string> lastText;
};

} // namespace norva::server
