#include "server/net/request_guard.h"

#include "server/net/access_rule.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#else
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace norva::server {

namespace ip = boost::asio::ip;

namespace {

std::optional<ip::address> fromSockaddr(const sockaddr *address)
{
    if (!address)
        return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
        return ip::address_v4(bytes);
    }
    if (address->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        return ip::address_v6(bytes);
    }
    return std::nullopt;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

#ifdef _WIN32
// The system's list of network adapters with their addresses; empty when it cannot be read.
std::vector<unsigned char> adapterList(ULONG family, ULONG flags)
{
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(family, flags | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        buffer.clear();
    return buffer;
}

const IP_ADAPTER_ADDRESSES *adapters(const std::vector<unsigned char> &list)
{
    return list.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(list.data());
}
#endif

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
        if ((dot == std::string_view::npos) != (i == bytes.size() - 1))
            return std::nullopt;
        const auto number = text.substr(0, dot);
        if (number.empty() || number.size() > 3 || (number.size() > 1 && number.front() == '0') ||
            !std::all_of(number.begin(), number.end(), isDigit))
            return std::nullopt;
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
    std::vector<ip::address> addresses;
#ifdef _WIN32
    const std::vector<unsigned char> buffer = adapterList(AF_UNSPEC, 0);
    for (auto *adapter = adapters(buffer); adapter; adapter = adapter->Next) {
        for (auto *unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next)
            if (auto address = fromSockaddr(unicast->Address.lpSockaddr))
                addresses.push_back(*address);
    }
#else
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (auto *entry = list; entry; entry = entry->ifa_next)
        if (auto address = fromSockaddr(entry->ifa_addr))
            addresses.push_back(*address);
    freeifaddrs(list);
#endif
    return addresses;
}

#ifdef _WIN32
namespace {

std::string utf8OfWide(const wchar_t *wide)
{
    if (!wide)
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
    return text;
}

} // namespace
#endif

std::vector<LanAddress> lanAddresses()
{
    std::vector<LanAddress> first;
    std::vector<LanAddress> others;
#ifdef _WIN32
    const std::vector<unsigned char> buffer = adapterList(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS);
    for (auto *adapter = adapters(buffer); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp)
            continue;
        for (auto *unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const auto address = fromSockaddr(unicast->Address.lpSockaddr);
            if (address && address->is_v4() && !address->is_loopback())
                (adapter->FirstGatewayAddress ? first : others)
                    .push_back({address->to_string(), utf8OfWide(adapter->FriendlyName)});
        }
    }
#else
    // The interface of the default route, from the kernel's routing table (Linux); elsewhere none is first.
    std::string gatewayInterface;
    if (FILE *routes = std::fopen("/proc/net/route", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, routes)) {
            char name[64];
            unsigned long destination = 1;
            if (std::sscanf(line, "%63s %lx", name, &destination) == 2 && destination == 0) {
                gatewayInterface = name;
                break;
            }
        }
        std::fclose(routes);
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return first;
    for (auto *entry = list; entry; entry = entry->ifa_next) {
        const auto address = fromSockaddr(entry->ifa_addr);
        if (address && address->is_v4() && !address->is_loopback())
            (entry->ifa_name && gatewayInterface == entry->ifa_name ? first : others)
                .push_back({address->to_string(), entry->ifa_name ? entry->ifa_name : ""});
    }
    freeifaddrs(list);
#endif
    first.insert(first.end(), others.begin(), others.end());
    return first;
}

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
        const auto colon = value.find(':');
        parts.host = value.substr(0, colon);
        if (colon != std::string_view::npos)
            rest = value.substr(colon);
        if (!isHostName(parts.host)) // an IPv4 literal is written like one
            return std::nullopt;
    }
    if (!rest.empty()) {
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
