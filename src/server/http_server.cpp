// The listening socket and the HTTP side of every connection: keep-alive, header and body limits, a timeout
// on each read and write, the routes table, and the hand-over of Socket.IO upgrades.
#include "server/beast_common.h"

#include "server/engine_handshake.h"
#include "server/server.h"

#include <boost/asio/signal_set.hpp>

#include <limits>

namespace norva::server {

// Holds the state behind Server. The routes table and the hub are kept by reference, so both must
// outlive the server.
class Server::Impl
{
public:
    Impl(ServerOptions options, Routes &routes, SocketIoHub &hub)
        : options(std::move(options)), routes(routes), hub(hub), acceptor(io)
    {
    }

    // Declared before the acceptor and the signal set, which are built on it and must be destroyed
    // first. The hint 1 promises Asio a single running thread, so connection coroutines switch
    // only at a co_await and use the routes and the hub without locks.
    net::io_context io{1};
    ServerOptions options;
    Routes &routes;
    SocketIoHub &hub;
    tcp::acceptor acceptor;
    std::optional<net::signal_set> signals;

    std::optional<ListenError> listen();
    net::awaitable<void> acceptLoop();
    net::awaitable<void> serveHttp(tcp::socket socket);
};

namespace {

using Response = http::response<http::string_body>;

std::string addressText(const net::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

Response makeResponse(const HttpResponse &answer, unsigned version, bool keepAlive)
{
    Response response{static_cast<http::status>(answer.status), version};
    response.set(http::field::server, "norva-server");
    response.set(http::field::content_type, answer.contentType);
    // set() replaces a field of the same name, so a handler's header wins over the defaults above.
    for (const auto &[name, value] : answer.headers)
        response.set(name, value);
    response.body() = answer.body;
    response.keep_alive(keepAlive);
    // Derives Content-Length from the body, so it must come after the body is assigned.
    response.prepare_payload();
    return response;
}

// Beast's HTTP parser errors share one category, and any member serves to obtain it. That category
// also holds end_of_stream and partial_message, which only mean that the peer hung up, so callers
// exclude those themselves.
bool isParseError(const boost::system::error_code &ec)
{
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// True only if the response went out and the connection may carry another request. The response is
// taken by value so that it lives in the coroutine frame until the write completes.
net::awaitable<bool> writeResponse(beast::tcp_stream &stream, Milliseconds timeout, Response response)
{
    stream.expires_after(timeout);
    boost::system::error_code ec;
    co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, ec));
    co_return !ec && response.keep_alive();
}

// After an answer given without reading the request's body, the connection cannot be reused: stop sending,
// and let the peer finish so that it reads the answer rather than a reset.
net::awaitable<void> finish(beast::tcp_stream &stream)
{
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    char sink[16384];
    // Only an error ends the loop: the peer closing, or the two seconds running out. The deadline
    // is set once, before the loop, so a peer that keeps sending cannot extend it.
    while (!ec)
        co_await stream.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
    stream.socket().close(ec);
}

} // namespace

std::optional<Server::ListenError> Server::Impl::listen()
{
    boost::system::error_code ec;
    // Takes numeric addresses only; a name such as localhost fails here, as no lookup is made.
    const auto address = net::ip::make_address(options.host, ec);
    if (ec)
        return ListenError{false, "invalid host address \"" + options.host + "\""};
    const tcp::endpoint endpoint(address, options.port);
    // IPv6 needs brackets to set the port apart: ::1 with port 8080 reads [::1]:8080.
    const std::string where =
        (address.is_v6() ? "[" + options.host + "]" : options.host) + ":" + std::to_string(options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
#ifndef _WIN32
        // Lets a restarted server bind while old connections linger in TIME_WAIT. (On Windows this option
        // would let two servers share the port, so it stays off there.)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
        // Overwrites ec, so a failure to set the option above does not prevent startup.
        acceptor.bind(endpoint, ec);
    }
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        const bool inUse = ec == net::error::address_in_use;
        return ListenError{inUse, "cannot listen on " + where + ": " +
                                      (inUse ? std::string("the port is already in use") : ec.message())};
    }
    return std::nullopt;
}

net::awaitable<void> Server::Impl::acceptLoop()
{
    while (acceptor.is_open()) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
        if (ec) {
            // Closing the acceptor ends the loop; other errors concern one attempt only.
            if (ec == net::error::operation_aborted || !acceptor.is_open())
                co_return;
            continue; // e.g. too many open files: keep serving the connections we have
        }
        // Small frames (pings, relayed texts) must leave at once, not wait for the peer's delayed ACK.
        socket.set_option(tcp::no_delay(true), ec);
        // Each connection gets its own coroutine, so a slow peer does not delay the next accept.
        net::co_spawn(io, serveHttp(std::move(socket)), net::detached);
    }
}

// Serves one connection, one loop turn per request: read the header, then either hand over to a
// Socket.IO session or admit the request, read its body, handle it and answer. Deciding on the
// header alone lets a refusal go out before any body is read.
net::awaitable<void> Server::Impl::serveHttp(tcp::socket socket)
{
    boost::system::error_code ec;
    // Must be asked before the socket is moved into the stream. On failure the peer text stays
    // empty and serving goes on.
    const auto remote = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string() : addressText(remote.address());
    beast::tcp_stream stream(std::move(socket));
    // Outlives the loop turns because one read may also bring the start of the next request; the
    // parser handles a single message and is made anew each time.
    beast::flat_buffer buffer;

    while (true) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
        // The route's limit applies once the route is known. (Not boost::none: Boost 1.74 compares a declared
        // Content-Length against an empty limit as if it were exceeded.)
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // Also bounds the idle wait for the next request on a kept-alive connection.
        stream.expires_after(options.ioTimeout);
        co_await http::async_read_header(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
        if (ec == http::error::header_limit) {
            co_await writeResponse(
                stream, options.ioTimeout,
                makeResponse(jsonError(431, "request headers larger than " +
                                                std::to_string(options.headerLimit) + " bytes"),
                             11, false));
            co_await finish(stream);
            co_return;
        }
        // A peer that hung up, between requests or inside a header, gets no answer and falls
        // through to the plain shutdown below. The 11 in these early answers is Beast's form of
        // HTTP/1.1, used because a failed header may hold no version.
        if (ec && isParseError(ec) && ec != http::error::end_of_stream &&
            ec != http::error::partial_message) {
            co_await writeResponse(
                stream, options.ioTimeout,
                makeResponse(jsonError(400, "malformed HTTP request: " + ec.message()), 11, false));
            co_await finish(stream);
            co_return;
        }
        if (ec) {
            stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            co_return; // the peer closed, or stayed silent too long
        }

        auto &head = parser.get();
        // A view into the parser's header, as is the query below, so both must be used before
        // parser.release(). For /get_files?x=1 the path is /get_files and the query x=1; without a
        // question mark the path is the whole target.
        const std::string_view target(head.target().data(), head.target().size());
        const auto question = target.find('?');
        const std::string path(target.substr(0, question));
        const std::string_view query =
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        // While this is true the connection must not be reused: the unread body would be parsed as
        // the next request.
        const bool bodyPending = !parser.is_done();

        if (path == engineIoPath) {
            const bool upgrade = websocket::is_upgrade(head);
            if (const auto refusal = checkHandshake(query, upgrade)) {
                HttpResponse answer;
                answer.status = 400;
                answer.body = refusal->json();
                const bool keepAlive = head.keep_alive() && !bodyPending && !upgrade;
                if (!co_await writeResponse(stream, options.ioTimeout,
                                            makeResponse(answer, head.version(), keepAlive))) {
                    co_await finish(stream);
                    co_return;
                }
                continue;
            }
            // The session sets its own WebSocket timeouts; the I/O deadline left from the header
            // read would otherwise cut it off.
            stream.expires_never();
            startEngineSession(std::move(stream), parser.release(), options, hub);
            co_return;
        }

        HttpRequest request;
        request.method = std::string(head.method_string());
        request.path = path;
        request.contentType = std::string(head[http::field::content_type]);
        request.peer = peer;
        // Zero without a body, the declared length if there is one, and empty for a chunked body,
        // whose size is not known in advance. The clamp matters where size_t has 32 bits:
        // 4294967297 would otherwise wrap to 1.
        std::optional<std::size_t> contentLength;
        if (!bodyPending)
            contentLength = 0;
        else if (const auto length = parser.content_length())
            contentLength = static_cast<std::size_t>(std::min<std::uint64_t>(*length, SIZE_MAX));

        const auto admission = routes.admit(request, contentLength);
        if (admission.refusal) {
            const bool keepAlive = head.keep_alive() && !bodyPending;
            if (!co_await writeResponse(stream, options.ioTimeout,
                                        makeResponse(*admission.refusal, head.version(), keepAlive))) {
                co_await finish(stream);
                co_return;
            }
            continue;
        }

        if (bodyPending) {
            // Replaces the unlimited setting before the body is read, and so also stops a chunked
            // body that admit() had no length for.
            parser.body_limit(admission.route->bodyLimit);
            // Such a client holds its body back until told to proceed. Asking after admit() means
            // a refused upload is never sent.
            if (beast::iequals(head[http::field::expect], "100-continue")) {
                http::response<http::empty_body> proceed{http::status::continue_, head.version()};
                stream.expires_after(options.ioTimeout);
                co_await http::async_write(stream, proceed, net::redirect_error(net::use_awaitable, ec));
                if (ec)
                    co_return;
            }
            // The whole body must arrive within the time limit, however it is split.
            stream.expires_after(options.ioTimeout);
            // Continues with the same parser and buffer, since part of the body may have arrived
            // with the header.
            co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
            if (ec == http::error::body_limit) {
                co_await writeResponse(
                    stream, options.ioTimeout,
                    makeResponse(jsonError(413, "request body larger than " +
                                                    std::to_string(admission.route->bodyLimit) + " bytes"),
                                 head.version(), false));
                co_await finish(stream);
                co_return;
            }
            if (ec) {
                if (isParseError(ec) && ec != http::error::partial_message) {
                    co_await writeResponse(
                        stream, options.ioTimeout,
                        makeResponse(jsonError(400, "malformed HTTP body: " + ec.message()), head.version(),
                                     false));
                    co_await finish(stream);
                }
                co_return;
            }
            request.body = std::move(parser.get().body());
        }

        // Runs on the I/O thread without suspending, so no other connection advances until the
        // handler returns.
        const HttpResponse answer = routes.handle(*admission.route, request);
        if (!co_await writeResponse(stream, options.ioTimeout,
                                    makeResponse(answer, head.version(), head.keep_alive()))) {
            // The body has been read by now, so no draining through finish() is needed.
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

Server::Server(ServerOptions options, Routes &routes, SocketIoHub &hub)
    : impl(std::make_unique<Impl>(std::move(options), routes, hub))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Server::~Server() = default;

std::optional<Server::ListenError> Server::listen()
{
    return impl->listen();
}

// Asks the socket rather than the options, so a configured port 0 yields the one the system
// picked. Returns 0 if the acceptor is not open.
std::uint16_t Server::port() const
{
    boost::system::error_code ec;
    const auto endpoint = impl->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

std::string Server::endpoint() const
{
    boost::system::error_code ec;
    const auto endpoint = impl->acceptor.local_endpoint(ec);
    if (ec)
        return {};
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

void Server::stopOnSignals()
{
    // The wait covers one signal. While pending it also counts as work, keeping io.run() from
    // returning.
    impl->signals.emplace(impl->io, SIGINT, SIGTERM);
    impl->signals->async_wait([this](const boost::system::error_code &ec, int) {
        if (!ec)
            stop();
    });
}

// Blocks until stop(). listen() must have succeeded before, as the accept loop ends at once on a
// closed acceptor.
void Server::run()
{
    net::co_spawn(impl->io, impl->acceptLoop(), net::detached);
    impl->io.run();
}

void Server::stop()
{
    // Posting keeps the acceptor on the I/O thread when stop() is called from another one.
    // io.stop() then makes run() return without waiting for open connections.
    net::post(impl->io, [this] {
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
        impl->io.stop();
    });
}

} // namespace norva::server
