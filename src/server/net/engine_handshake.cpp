/*
 * Judges a handshake query by a fixed series of tests and returns the first refusal, or nothing
 * when the upgrade may go ahead.
 */
#include "server/net/engine_handshake.h"

#include "server/net/http_types.h"

#include "protocol/json_scan.h"

namespace norva::server {

std::string HandshakeRefusal::json() const
{
    return "{\"code\":" + std::to_string(code) + ",\"message\":" + protocol::json::quote(message) + "}";
}

std::optional<HandshakeRefusal> checkHandshake(std::string_view query, bool isWebSocketUpgrade)
{
    // The order decides which code the peer sees: transport=polling with EIO=3 is answered with
    // code 0, not 5.
    if (queryValue(query, "transport") != "websocket")
        return HandshakeRefusal{0, "Transport unknown"};
    if (queryValue(query, "EIO") != "4")
        return HandshakeRefusal{5, "Unsupported protocol version"};
    // A session id means an upgrade from long-polling, which this server never starts.
    if (queryValue(query, "sid"))
        return HandshakeRefusal{1, "Session ID unknown"};
    if (!isWebSocketUpgrade)
        return HandshakeRefusal{3, "Bad request"};
    return std::nullopt;
}

} // namespace norva::server
