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

#include "server/server_options.h"
#include "server/socketio_hub.h"

namespace norva::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using HttpHead = http::request<http::string_body>;

// Completes the WebSocket upgrade of `request` on `stream` and runs the Engine.IO session until it ends.
void startEngineSession(beast::tcp_stream stream, HttpHead request, const ServerOptions &options,
                        SocketIoHub &hub);

} // namespace norva::server
