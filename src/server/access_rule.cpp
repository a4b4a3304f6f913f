/*
 * Decides from a peer's textual address whether it may use a route with a given access level.
 */
#include "server/access_rule.h"

#include <boost/asio/ip/address.hpp>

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
