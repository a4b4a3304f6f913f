#pragma once

#include <string>
#include <string_view>

namespace norva::server {

// Who may use a route. The server listens on every interface so that phones on the LAN can reach it,
// but the routes that list or register the PC's files must only answer programs on the PC itself.
enum class Access
{
    LoopbackOnly,
    Paired, // loopback, or a phone presenting the pairing token
    Anyone,
};

// 127.0.0.0/8, ::1 and IPv4-mapped loopback (::ffff:127.x.y.z). Anything unparsable is not loopback.
bool isLoopbackAddress(std::string_view address);

bool isAllowed(Access access, std::string_view peerAddress);

// What counts as one device when its requests are counted or limited: an IPv4 address as it is, an IPv6
// address by its /64 (a device picks any address it likes inside its network's prefix). "2001:db8:1:2::/64"
std::string deviceKey(std::string_view address);

} // namespace norva::server
