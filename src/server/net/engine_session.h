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

#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "server/net/server_options.h"
#include "server/net/socketio_hub.h"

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

// One connection's place among the server's connections, held by whoever serves it; the entry goes when the
// last holder lets go. Lives on the server's one I/O thread.
struct ConnectionEntry
{
    // Ends the connection at once; unset while nobody can end it (and after it was called).
    std::function<void()> close;
    // Idle between requests: may be closed to make room for another connection.
    bool waitingForRequest = false;
    // From another device, not a program on this computer.
    bool device = false;
    // The device showed the current pairing token (or joined the relay with it). Until then the connection
    // is cheap to drop: it has a short time to show it, and gives way to paired peers.
    bool proven = false;
    // The device's address (its /64 for IPv6): what a cap on one device's connections counts by.
    std::string source;
    std::chrono::steady_clock::time_point since;

    // Calls and forgets `close`; false when it was unset.
    bool end()
    {
        if (!close)
            return false;
        auto ending = std::move(close);
        close = nullptr;
        ending();
        return true;
    }
};
using ConnectionSlot = std::shared_ptr<ConnectionEntry>;

// Every Engine.IO session of one server.
class EngineSessions;
class MemoryBudget;
std::unique_ptr<EngineSessions, void (*)(EngineSessions *)> makeEngineSessions(net::io_context &io,
                                                                             const ServerOptions &options,
                                                                             SocketIoHub &hub,
                                                                             MemoryBudget &budget);

// Completes the WebSocket upgrade of `request` on `stream` and runs the Engine.IO session until it ends.
// `leftover`: bytes the peer sent after its request, already read. `slot` is held as long as the connection,
// and can end it; it is marked proven once a device joins the relay.
// `who`: the peer's address, whether it is on this computer, and the token it presented.
net::awaitable<void> acceptEngineSession(EngineSessions &sessions, beast::tcp_stream stream, HttpHead request,
                                         std::string leftover, ConnectionSlot slot, EngineLink who);

} // namespace norva::server
