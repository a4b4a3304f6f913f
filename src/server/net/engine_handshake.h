// Judging an Engine.IO handshake request at /socket.io/ before any upgrade. Only the WebSocket transport of
// protocol revision 4 is served; the answers match what reference Socket.IO peers understand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::server {

struct HandshakeRefusal
{
    int code = 0;
    std::string message;

    std::string json() const; // {"code":N,"message":"..."}
};

inline constexpr std::string_view engineIoPath = "/socket.io/";

std::optional<HandshakeRefusal> checkHandshake(std::string_view query, bool isWebSocketUpgrade);

} // namespace norva::server
