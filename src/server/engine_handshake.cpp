/*
 * Checks the query of an Engine.IO connection request and builds the JSON body of a refusal.
 * checkHandshake looks up its parameters through queryValue, which decodes them with
 * percentDecode.
 */
#include "server/engine_handshake.h"

#include "protocol/json_scan.h"

namespace norva::server {

std::string HandshakeRefusal::json() const
{
    return "{\"code\":" + std::to_string(code) + ",\"message\":" + protocol::json::quote(message) + "}";
}

namespace {

using protocol::json::hexValue;

std::string percentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An incomplete or malformed escape is copied as it stands; %41 gives 4 * 16 + 1 = 65,
        // 'A'.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::optional<std::string> queryValue(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // Pairs are split before decoding, so sid=x%26y yields x&y. The first matching key wins,
        // and a key without '=' gives an empty string, not nothing.
        if (percentDecode(pair.substr(0, eq)) == key)
            return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        // Needed to end the loop: npos + 1 wraps to 0 and would remove nothing.
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<HandshakeRefusal> checkHandshake(std::string_view query, bool isWebSocketUpgrade)
{
    // The order of the checks decides which code is reported. A missing parameter compares unequal
    // and is refused too.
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
