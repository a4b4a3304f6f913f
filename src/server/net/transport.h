// The transport library, as the few translation units that speak HTTP and WebSocket use it: its includes,
// short names for its namespaces, and how a failure of a detached coroutine or of one step is reported.
// Each file that includes this costs a lot of compile time: keep them few.
#pragma once

#include <utility> // must precede asio's awaitable on g++ 12

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <exception>
#include <iostream>
#include <string_view>

#include "server/net/developer_log.h"

namespace norva::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using HttpHead = http::request<http::string_body>;

// The completion of a detached coroutine: whatever ended it by an exception is reported, never lost.
inline auto reportDrop(const char *what)
{
    return [what](std::exception_ptr failure) {
        if (!failure)
            return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            std::cerr << "server: " << what << " dropped: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "server: " << what << " dropped by an unknown error" << std::endl;
        }
    };
}

// One step of a connection failed and ends it (the peer went away, a read timed out): a line in the
// developers' log saying which step and why. Peers fail all the time; users never see these.
inline void fail(const boost::system::error_code &ec, std::string_view what)
{
    developerLog([&](std::ostream &out) { out << what << ": " << ec.message(); });
}

} // namespace norva::server
