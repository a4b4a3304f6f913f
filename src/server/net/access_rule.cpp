#include "server/net/access_rule.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <string>

namespace norva::server {

bool isLoopbackAddress(std::string_view address)
{
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(std::string(address), ec);
    if (ec)
        return false;
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped())
        parsed = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6());
    return parsed.is_loopback();
}

std::string deviceKey(std::string_view address)
{
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(std::string(address), ec);
    if (ec)
        return std::string(address);
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped())
        parsed = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6());
    if (parsed.is_v4())
        return parsed.to_string();
    auto bytes = parsed.to_v6().to_bytes();
    // Clearing the last 8 of 16 bytes leaves the /64 prefix: 2001:db8:1:2::5 and 2001:db8:1:2::9
    // both become 2001:db8:1:2::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

bool isAllowed(Access access, std::string_view peerAddress)
{
    switch (access) {
    case Access::Anyone:
        return true;
    case Access::LoopbackOnly:
    case Access::Paired: // the token is judged by the routes table, which knows the pairing
        return isLoopbackAddress(peerAddress);
    }
    return false;
}

} // namespace norva::server
