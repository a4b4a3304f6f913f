/*
 * Judges a request by its Host and Origin headers: the host must be localhost or an address this
 * computer holds, and an origin must be that same host over http. The addresses come from the
 * operating system's list of network adapters, read one way on Windows and another way elsewhere,
 * and one converter turns both into Boost addresses. checkHostAndOrigin cuts the port off the
 * header and then asks LocalAddresses, which keeps its list between requests. lanAddresses walks
 * the same adapters for IPv4 addresses other than loopback, those of an adapter with a gateway
 * first.
 */
#include "server/request_guard.h"

#include "server/access_rule.h"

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
    // Null is ordinary input here: getifaddrs lists interfaces that have no address at all.
    if (!address)
        return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        ip::address_v4::bytes_type bytes;
        // The address bytes are in network order on both sides, so they are copied without
        // swapping. An IPv6 scope id is left behind.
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
    // The sizes must be compared first, as std::equal reads b for as long as a lasts. The casts
    // are needed because tolower is undefined for a negative char.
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
    // When the buffer is too small the call writes the size it needs into `size`, and the next
    // round uses that. The list can grow between two calls, hence more than one retry.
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
    // The entries point at one another inside the buffer, so the vector has to outlive the walk
    // and stay unchanged during it.
    return list.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(list.data());
}
#endif

HttpResponse refuse(const std::string &why)
{
    return jsonError(403, why);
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

std::vector<std::string> lanAddresses()
{
    std::vector<std::string> first;
    std::vector<std::string> others;
#ifdef _WIN32
    // FirstGatewayAddress is filled in only when this flag is given; without it no adapter would
    // count as first.
    const std::vector<unsigned char> buffer = adapterList(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS);
    for (auto *adapter = adapters(buffer); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp)
            continue;
        for (auto *unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const auto address = fromSockaddr(unicast->Address.lpSockaddr);
            if (address && address->is_v4() && !address->is_loopback())
                (adapter->FirstGatewayAddress ? first : others).push_back(address->to_string());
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
            // The destination 0 marks the default route. The heading line does not pass for one:
            // its word "Destination" reads as hexadecimal DE, which is not 0.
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
            (entry->ifa_name && gatewayInterface == entry->ifa_name ? first : others).push_back(address->to_string());
    }
    freeifaddrs(list);
#endif
    // The order within each group stays as the system gave it; a caller that wants one address can
    // take the front, after checking that there is one.
    first.insert(first.end(), others.begin(), others.end());
    return first;
}

bool LocalAddresses::contains(const ip::address &address)
{
    // An address found in the list is accepted however old the list is. A miss reads the adapters
    // again if the last reading is over a second old, so a newly joined network is noticed while
    // repeated misses stay cheap.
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

std::optional<std::string_view> hostWithoutPort(std::string_view value)
{
    std::string_view host = value;
    std::string_view port;
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = value.substr(0, close + 1);
        const auto rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (const auto colon = value.find(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
    }
    // An empty port passes all_of, which is how a host without a port gets through; a colon with
    // nothing after it was turned away above. The port's numeric range is not checked.
    if (host.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return host;
}

std::optional<HttpResponse> checkHostAndOrigin(std::optional<std::string_view> host,
                                               std::optional<std::string_view> origin, LocalAddresses &local)
{
    // A result of nullopt means the request may go on. A request without a Host header passes this
    // part, but not if it carries an Origin.
    if (host) {
        const auto name = hostWithoutPort(*host);
        if (!name)
            return refuse("malformed Host header");
        if (!equalsIgnoringCase(*name, "localhost")) {
            std::string literal(*name);
            // hostWithoutPort found a closing bracket, so there are at least two characters to
            // strip. make_address takes the bare address.
            if (literal.front() == '[')
                literal = literal.substr(1, literal.size() - 2);
            boost::system::error_code ec;
            const auto address = ip::make_address(literal, ec);
            const bool local_ = !ec && (isLoopbackAddress(address.to_string()) || local.contains(address));
            // A v6 literal must come in brackets, a v4 one without.
            const bool shaped = !ec && (address.is_v6() == (name->front() == '['));
            if (!local_ || !shaped)
                return refuse("this server answers only requests addressed to this computer");
        }
    }
    if (origin) {
        if (!host || *origin != "http://" + std::string(*host))
            return refuse("requests from web pages of other sites are not allowed");
    }
    return std::nullopt;
}

} // namespace norva::server
