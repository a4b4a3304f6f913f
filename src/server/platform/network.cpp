/*
 * Lists the addresses of this machine's network interfaces, through GetAdaptersAddresses on
 * Windows and getifaddrs elsewhere. Both listings turn the system's socket addresses into Boost
 * ones with the same helper, which gives nothing for families other than IPv4 and IPv6, so such
 * entries drop out. One listing keeps whatever converts; the other keeps IPv4 without loopback and
 * puts the default route's adapter first. When the system's list cannot be read, both return an
 * empty vector instead of throwing.
 */
#include "server/platform/network.h"

#include "server/platform/system.h"

#include <cstdio>
#include <cstring>
#include <optional>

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

// Null is ordinary input here: getifaddrs lists interfaces that have no address. The bytes are
// copied as they stand, since sockaddr and Boost's bytes_type both hold them in network order. An
// IPv6 scope id is not carried over.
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

#ifdef _WIN32
// The system's list of network adapters with their addresses; empty when it cannot be read.
std::vector<unsigned char> adapterList(ULONG family, ULONG flags)
{
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // When the buffer is too small the call writes the size it needs into `size`, and the next
    // pass resizes to that. The list can grow between two calls, so one retry may not be enough; a
    // third overflow counts as a failure.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(family, flags | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        buffer.clear();
    return buffer;
}

// The entries lie inside `list`, so the vector must outlive the pointer and stay unchanged while
// it is walked.
const IP_ADAPTER_ADDRESSES *adapters(const std::vector<unsigned char> &list)
{
    return list.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(list.data());
}
#endif

} // namespace

std::vector<ip::address> interfaceAddresses()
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
            // Starts at 1 so that only a parsed 0, the default route's destination, matches. The
            // heading line parses too: "Destination" reads as hex 0xde from its first two letters,
            // and is passed over because that is not 0.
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
    // Joining two lists keeps the system's order within each group. With no default route found,
    // `first` is empty and the result is just `others`.
    first.insert(first.end(), others.begin(), others.end());
    return first;
}

} // namespace norva::server
