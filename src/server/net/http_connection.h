// What the steps of an HTTP session share: the connection (its stream, its read buffer, its place among the
// server's connections, its deadline), what every session of the server shares (options, routes, budget,
// the Engine.IO sessions), and where heavy work runs.
#pragma once

#include "server/net/connection.h"
#include "server/net/routes.h"
#include "server/net/server_options.h"
#include "server/net/transport.h"

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace norva::server {

class EngineSessions;
class LocalAddresses;
class MemoryBudget;

// Where each kind of heavy work runs: the workers' threads in the server; one thread for everything where
// a program drives a session by hand, one step at a time (the fuzz targets).
struct WorkExecutors
{
    net::any_io_executor shortWork;
    net::any_io_executor lengthyWork;
    net::any_io_executor landing;
};

// Where route handlers too heavy for the connections' thread run: short work (planning a download) on
// workers of its own, so that it never waits behind lengthy work (a long list, a registration), which has
// workers of its own; and uploads that land (their last bytes flushed, their SHA-256 checked, their names
// given) on others, so that a long registration or list never holds up a phone's file.
struct Workers
{
    net::thread_pool shortWork{2};
    net::thread_pool lengthyWork{3};
    net::thread_pool landing{2};
    void join()
    {
        shortWork.join();
        lengthyWork.join();
        landing.join();
    }
    ~Workers() { join(); }
    WorkExecutors executors() { return {shortWork.get_executor(), lengthyWork.get_executor(), landing.get_executor()}; }
};

// What every HTTP session of one server shares. Lives on the server's one I/O thread.
struct HttpContext
{
    const ServerOptions &options;
    Routes &routes;
    LocalAddresses &local;
    MemoryBudget &budget;
    EngineSessions &engines;
    WorkExecutors work;
};

// The connection of one session, and what the steps of a request share.
struct HttpConnection
{
    using Clock = std::chrono::steady_clock;
    HttpConnection(tcp::socket socket, ConnectionSlot slot, std::string peer, std::size_t bufferLimit)
        : stream(std::move(socket)), buffer(bufferLimit), slot(std::move(slot)), peer(std::move(peer))
    {
    }
    beast::tcp_stream stream;
    // Bounded: what the parser cannot take yet (a chunk-size line, its extensions, a trailer) waits here,
    // and a line that never ends must not grow it without end.
    beast::flat_buffer buffer;
    ConnectionSlot slot;
    std::string peer; // the remote address, read once when the connection was taken
    // A device that has not shown the pairing token has until then to send its whole request, head and
    // body; unset for everyone else.
    std::optional<Clock::time_point> requestDeadline;
    // Arms the stream's timer for one operation of `timeout`, but never past the request's deadline.
    void expire(Milliseconds timeout)
    {
        const auto until = Clock::now() + timeout;
        stream.expires_at(requestDeadline ? std::min(until, *requestDeadline) : until);
    }
};

using RequestParser = http::request_parser<http::string_body>;

} // namespace norva::server
