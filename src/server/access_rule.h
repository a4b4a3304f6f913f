#pragma once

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

} // namespace norva::server
