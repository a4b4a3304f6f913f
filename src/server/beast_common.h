// Transport library includes and the hand-over from the HTTP side to an Engine.IO session. Only the two
// translation units that speak HTTP and WebSocket include this: each costs a lot of compile time.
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
#include <memory>
#include <string>

#include "server/server_options.h"
#include "server/socketio_hub.h"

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

// Every Engine.IO session of one server.
class EngineSessions;
std::unique_ptr<EngineSessions, void (*)(EngineSessions *)> makeEngineSessions(net::io_context &io,
                                                                             const ServerOptions &options,
                                                                             SocketIoHub &hub);

// Completes the WebSocket upgrade of `request` on `stream` and runs the Engine.IO session until it ends.
// `leftover`: bytes the peer sent after its request, already read. `slot` is held as long as the connection.
// `who`: the peer's address, whether it is on this computer, and the token it presented.
net::awaitable<void> acceptEngineSession(EngineSessions &sessions, beast::tcp_stream stream, HttpHead request,
                                         std::string leftover, std::shared_ptr<void> slot, ConnectionLink who);

} // namespace norva::server
