/*
 * Decides from the Host and Origin headers whether a request may be answered. checkHostAndOrigin
 * parses the Host strictly, accepts localhost or an IP literal of this machine, and then wants an
 * Origin, if there is one, to be that same host over http. The machine's addresses come from a
 * list that LocalAddresses keeps between calls and reads again when an address is not in it.
 */
#include "server/net/request_guard.h"

#include "server/net/access_rule.h"
#include "server/platform/network.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>


namespace norva::server {

namespace ip = boost::asio::ip;

namespace {


HttpResponse refuse(const std::string &why)
{
    return jsonError(403, why);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Dot-separated labels of letters, digits and hyphens, each 1 to 63 long and neither starting nor ending
// with a hyphen.
bool isHostName(std::string_view name)
{
    if (name.empty() || name.size() > 253)
        return false;
    // Each pass checks one label and drops it with its dot. A trailing dot, as in "pc.", leaves an
    // empty label and is refused.
    while (true) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        const auto ldh = [](char c) {
            return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        };
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), ldh))
            return false;
        if (dot == std::string_view::npos)
            return true;
        name.remove_prefix(dot + 1);
    }
}

// Four numbers 0 to 255 without leading zeros, the way a browser writes an IPv4 host.
std::optional<ip::address_v4> ipv4Literal(std::string_view text)
{
    ip::address_v4::bytes_type bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto dot = text.find('.');
        // A dot must follow the first three numbers and not the last, so "1.2.3" fails at i = 2
        // and "1.2.3.4.5" at i = 3.
        if ((dot == std::string_view::npos) != (i == bytes.size() - 1))
            return std::nullopt;
        const auto number = text.substr(0, dot);
        if (number.empty() || number.size() > 3 || (number.size() > 1 && number.front() == '0') ||
            !std::all_of(number.begin(), number.end(), isDigit))
            return std::nullopt;
        // At most three digits get here, so the sum cannot overflow; "300" gives 300 and is
        // refused.
        int value = 0;
        for (const char c : number)
            value = value * 10 + (c - '0');
        if (value > 255)
            return std::nullopt;
        bytes[i] = static_cast<unsigned char>(value);
        text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    }
    return ip::address_v4(bytes);
}

// What stands between the brackets of an IPv6 host: hex digits and colons, perhaps a dotted IPv4 tail.
// Boost would also take a zone ("%eth0", or any text at all after the "%"); a URL has none.
std::optional<ip::address_v6> ipv6Literal(std::string_view text)
{
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
        return std::nullopt;
    boost::system::error_code ec;
    const auto address = ip::make_address_v6(std::string(text), ec);
    if (ec)
        return std::nullopt;
    return address;
}

// Whether a host already parsed by parseHostHeader is an IP literal of one of this machine's addresses.
bool namesThisMachine(std::string_view host, LocalAddresses &local)
{
    std::optional<ip::address> address;
    // front() and the size minus 2 rely on parseHostHeader, which lets through only a nonempty
    // host and keeps both brackets of an IPv6 one.
    if (host.front() == '[') {
        if (const auto v6 = ipv6Literal(host.substr(1, host.size() - 2)))
            address = *v6;
    } else if (const auto v4 = ipv4Literal(host)) {
        address = *v4;
    }
    return address && (isLoopbackAddress(address->to_string()) || local.contains(*address));
}

} // namespace

std::vector<ip::address> LocalAddresses::interfaceAddresses()
{
    // Qualified, since the plain name would find this member and call itself without end.
    return norva::server::interfaceAddresses();
}

// A listed address is accepted whatever the age of the list. A miss reads the interfaces again,
// but only when the last read is over a second old, so a new address is picked up while repeated
// misses stay cheap.
bool LocalAddresses::contains(const ip::address &address)
{
    const auto now = std::chrono::steady_clock::now();
    const auto known_ = [&] { return std::find(known.begin(), known.end(), address) != known.end(); };
    if (readAt && known_())
        return true;
    if (!readAt || now - *readAt > std::chrono::seconds(1)) {
        known = reader();
        readAt = now;
        return known_();
    }
    return false;
}

std::optional<HostHeader> parseHostHeader(std::string_view value)
{
    HostHeader parts;
    std::string_view rest;
    if (value.starts_with('[')) {
        const auto close = value.find(']');
        if (close == std::string_view::npos || !ipv6Literal(value.substr(1, close - 1)))
            return std::nullopt;
        parts.host = value.substr(0, close + 1);
        rest = value.substr(close + 1);
    } else {
        // IPv6 needs its brackets: a bare "::1" has its first colon at 0, which leaves an empty
        // host that isHostName refuses.
        const auto colon = value.find(':');
        parts.host = value.substr(0, colon);
        if (colon != std::string_view::npos)
            rest = value.substr(colon);
        if (!isHostName(parts.host)) // an IPv4 literal is written like one
            return std::nullopt;
    }
    if (!rest.empty()) {
        // Only a port may follow the host: "[::1]x" is refused here, and "localhost:" below for
        // its empty port.
        if (rest.front() != ':')
            return std::nullopt;
        parts.port = rest.substr(1);
        if (parts.port.empty() || parts.port.size() > 5 ||
            !std::all_of(parts.port.begin(), parts.port.end(), isDigit))
            return std::nullopt;
    }
    return parts;
}

std::optional<HttpResponse> checkHostAndOrigin(std::optional<std::string_view> host,
                                               std::optional<std::string_view> origin, LocalAddresses &local)
{
    if (host) {
        const auto parts = parseHostHeader(*host);
        if (!parts)
            return refuse("malformed Host header");
        // Nothing is looked up, so another name is refused even if it resolves to this machine. A
        // web page's own name can be pointed here, and then its Origin would match the Host.
        if (!equalsIgnoringCase(parts->host, "localhost") && !namesThisMachine(parts->host, local))
            return refuse("this server answers only requests addressed to this computer");
    }
    if (origin) {
        if (!host || *origin != "http://" + std::string(*host))
            return refuse("requests from web pages of other sites are not allowed");
    }
    return std::nullopt;
}

} // namespace norva::server
