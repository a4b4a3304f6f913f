// An Engine.IO connection as the Socket.IO hub and the device admission see it: the frames it is sent, and
// who is at its other end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norva::server {

// One Engine.IO packet as a finished WebSocket text frame: built once, shared by every recipient.
struct Frame
{
    std::shared_ptr<const std::string> wire;
    // The whole shared text: a newer one to the same peer may replace it while it waits in a long queue.
    bool latestOnly = false;
};
Frame makeFrame(std::string_view engineIoPacket, bool latestOnly = false);

// What the hub needs from an Engine.IO connection.
struct EngineLink
{
    std::function<void(Frame)> send;
    std::function<void()> close;
    std::string peer;       // the remote address
    bool loopback = true;   // a program on this computer
    std::string token;      // the pairing token its handshake presented (cookie or bearer), if any
    // The handshake carried an Origin header: a browser's page. The PC's own link sends none.
    bool fromWebPage = false;
};

} // namespace norva::server
