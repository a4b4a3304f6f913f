// Who may talk to the server at all, judged on a request's Host and Origin headers before any route: a web
// page in the user's browser must not reach the PC's routes or the shared text, neither directly (a foreign
// Origin) nor by DNS rebinding (a foreign name that resolves to this machine). No header is required; a
// hostile one is refused.
#pragma once

#include "server/net/http_types.h"
#include "server/platform/network.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::server {

// The addresses of this machine's interfaces, read again when a lookup misses and the last reading is a
// little old (an address may have come up since).
class LocalAddresses
{
public:
    using Reader = std::vector<boost::asio::ip::address> (*)();
    explicit LocalAddresses(Reader reader = &interfaceAddresses) : reader(reader) {}

    bool contains(const boost::asio::ip::address &address);

    // Every address of every interface that is up, loopback included.
    static std::vector<boost::asio::ip::address> interfaceAddresses();

private:
    Reader reader;
    std::vector<boost::asio::ip::address> known;
    std::optional<std::chrono::steady_clock::time_point> readAt;
};


// A Host header value taken apart. `host` is a name of letters, digits and hyphens in dot-separated labels
// ("localhost"), an IPv4 literal ("192.168.1.5") or an IPv6 literal without a zone in brackets ("[::1]");
// `port` is 1 to 5 digits, or empty when the value has none. Both are views into the value.
struct HostHeader
{
    std::string_view host;
    std::string_view port;
};

// Nothing when the value is not one of those shapes: whatever passes can go into other headers as it is.
std::optional<HostHeader> parseHostHeader(std::string_view value);

// Allowed: no Host, or Host naming localhost or an IP literal of this machine (with or without a port); and
// no Origin, or an Origin that is exactly "http://" followed by the Host value. Otherwise the 403 to send.
std::optional<HttpResponse> checkHostAndOrigin(std::optional<std::string_view> host,
                                               std::optional<std::string_view> origin, LocalAddresses &local);

} // namespace norva::server
