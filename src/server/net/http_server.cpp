// The listening socket and the HTTP side of every connection: keep-alive, header and body limits, a timeout
// on each read and write, the routes table, and the hand-over of Socket.IO upgrades.
#include "server/net/engine_session.h"

#include "server/net/engine_handshake.h"
#include "server/net/server.h"

#include "server/net/access_rule.h"
#include "server/net/memory_budget.h"
#include "server/platform/files.h"
#include "server/platform/limits.h"
#include "server/platform/memory_release.h"
#include "server/net/request_guard.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <iostream>
#include <limits>
#include <list>

#include <filesystem>
#include <fstream>


namespace norva::server {

using Clock = std::chrono::steady_clock;

class Server::Impl
{
public:
    Impl(ServerOptions options, Routes &routes, SocketIoHub &hub)
        : options(std::move(options)), routes(routes), hub(hub), budget(this->options.memoryBudget),
          sessions(makeEngineSessions(io, this->options, hub, budget)), acceptor(io)
    {
    }
    ~Impl();

    ServerOptions options;
    Routes &routes;
    SocketIoHub &hub;
    LocalAddresses local;
    MemoryBudget budget;

    // Every connection being served, oldest first. Each serving coroutine holds a slot that removes its
    // entry when the connection ends; these outlive the I/O context, whose teardown ends the coroutines.
    std::list<ConnectionEntry> connections;
    std::size_t cap = 0;             // connections served at once, from the options and descriptor limit
    std::size_t loopbackReserve = 0; // beyond the cap, only for programs on this computer
    SpareDescriptor spareDescriptor; // given up for a moment when the process runs out of descriptors
    ConnectionSlot track(ConnectionEntry entry);
    // Makes room for a newcomer: an idle keep-alive connection goes first, else the oldest connection of a
    // device that has not shown the pairing token. False when neither exists.
    bool makeRoom();
    bool closeOldest(const std::function<bool(const ConnectionEntry &)> &which);

    std::unique_ptr<EngineSessions, void (*)(EngineSessions *)> sessions;
    net::io_context io{1};
    tcp::acceptor acceptor;
    std::optional<net::signal_set> signals;
    // Route handlers too heavy for the connections' thread run on workers: short work (planning a
    // download) on its own, so that it never waits behind lengthy work (a long list, a registration, an
    // upload flushed to disk), which has workers of its own.
    net::thread_pool worker{2};
    net::thread_pool lengthyWorker{3};
    // Uploads that land (their last bytes flushed, their SHA-256 checked, their names given) on workers of
    // their own: a long registration or list never holds up a phone's file.
    net::thread_pool landingWorker{2};

    std::optional<ListenError> listen();
    void setConnectionCap();
    net::awaitable<void> acceptLoop();
    net::awaitable<void> outOfDescriptors();
    void admit(tcp::socket socket, bool roomMade = false);

    // One HTTP connection while it is served: serveHttp reads each request's head, checks it, reads its body
    // (held, or streamed to its route's sink), has the route answer and writes the answer, until the peer or
    // the server ends the connection. The steps that may end it return false when they did.
    struct HttpConnection
    {
        HttpConnection(tcp::socket socket, ConnectionSlot slot, std::string peer, std::size_t bufferLimit)
            : stream(std::move(socket)), buffer(bufferLimit), slot(std::move(slot)), peer(std::move(peer))
        {
        }
        beast::tcp_stream stream;
        // Bounded: what the parser cannot take yet (a chunk-size line, its extensions, a trailer) waits
        // here, and a line that never ends must not grow it without end.
        beast::flat_buffer buffer;
        ConnectionSlot slot;
        std::string peer;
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
    // What a connection's read buffer may hold: one read (Beast reads at most 64 KiB at a time) beyond the
    // header limit. A chunk line or trailer longer than that ends the request with a 400.
    std::size_t readBufferLimit() const { return options.headerLimit + 64 * 1024; }
    using Parser = http::request_parser<http::string_body>;
    // `peer`: the remote address, read once when the connection was taken.
    net::awaitable<void> serveHttp(tcp::socket socket, ConnectionSlot slot, std::string peer);
    net::awaitable<bool> readHead(HttpConnection &c, Parser &parser);
    // An answer given before the request's body was read (or to a request that spoke wrongly) ends the
    // connection: the peer hears it, then the rest of what it sends is drained.
    net::awaitable<void> answerAndEnd(HttpConnection &c, const HttpResponse &answer, unsigned version,
                                      bool headRequest);
    // An answer that leaves the connection open for the next request when the request and `mayKeepAlive`
    // allow it.
    net::awaitable<bool> answerAndGoOn(HttpConnection &c, const HttpResponse &answer, const HttpHead &head,
                                       bool mayKeepAlive);
    // A Socket.IO handshake: refused here, or the connection becomes an Engine.IO session.
    net::awaitable<bool> handOverToEngine(HttpConnection &c, Parser &parser, std::string_view query);
    HttpRequest requestOf(HttpConnection &c, const HttpHead &head, std::string_view path, std::string_view query);
    // "Expect: 100-continue" is answered before the body is read.
    net::awaitable<bool> sendContinue(beast::tcp_stream &stream, const HttpHead &head);
    net::awaitable<bool> readHeldBody(HttpConnection &c, Parser &parser, const Route &route, HttpRequest &request,
                                      std::optional<std::size_t> contentLength);
    net::awaitable<HttpResponse> handle(const Route &route, HttpRequest &request);
    // `answer` is given up to the writing: a refused stream is replaced by its refusal at once.
    net::awaitable<bool> writeAnswer(HttpConnection &c, HttpResponse &answer, const HttpHead &head);
    net::awaitable<bool> streamBody(HttpConnection &c, Parser &parser, const Route &route,
                                    const HttpRequest &request, bool bodyPending);
    // The request presents the current pairing token (cookie, bearer header, or the pairing link's "k").
    bool showsToken(const HttpHead &head, std::string_view query) const;
    void closeDeviceConnections();
};

namespace {

using Response = http::response<http::string_body>;

std::string addressText(const net::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// What every answer's head carries, whatever its body: our name, the answer's type and its own headers.
template <class Body>
void fillHead(http::response<Body> &response, const HttpResponse &answer)
{
    response.set(http::field::server, "norva-server");
    response.set(http::field::content_type, answer.contentType);
    for (const auto &[name, value] : answer.headers)
        response.set(name, value);
}

// `headRequest`: the answer to a HEAD request, a refusal as much as a success: its headers, the length its
// body would have, and no body (a body would be read as the start of the next answer on the connection).
Response makeResponse(const HttpResponse &answer, unsigned version, bool keepAlive, bool headRequest = false)
{
    Response response{static_cast<http::status>(answer.status), version};
    fillHead(response, answer);
    response.keep_alive(keepAlive);
    if (answer.status == 204 || answer.status == 304) {
        // Never a body, so neither a length nor a type: a 304's headers stand for the copy the client holds.
        response.erase(http::field::content_type);
        return response;
    }
    if (headRequest) {
        response.content_length(answer.sharedBody ? answer.sharedBody->size() : answer.body.size());
        return response;
    }
    response.body() = answer.body;
    response.prepare_payload();
    return response;
}

bool isParseError(const boost::system::error_code &ec)
{
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// Whether the bytes read so far begin a HEAD request: what an answer given before the head could be
// parsed goes by (a HEAD answer never has a body, whatever its status).
bool beginsHeadRequest(const beast::flat_buffer &buffer)
{
    const auto data = buffer.cdata();
    return std::string_view(static_cast<const char *>(data.data()), data.size()).starts_with("HEAD ");
}

// The same for a head that could not be read whole: the parser has its method once the request line was
// read (and taken from the buffer), else the buffer still begins with it.
template <class Parser>
bool isHeadRequest(const Parser &parser, const beast::flat_buffer &buffer)
{
    return parser.get().method() == http::verb::head || beginsHeadRequest(buffer);
}

HttpResponse framingRefusal(std::size_t limit)
{
    return jsonError(400, "a chunk-size line or trailer longer than " + std::to_string(limit) + " bytes");
}

net::awaitable<bool> writeResponse(beast::tcp_stream &stream, Milliseconds timeout, Response response)
{
    stream.expires_after(timeout);
    boost::system::error_code ec;
    co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, ec));
    co_return !ec && response.keep_alive();
}

// An answer whose body is shared (a long list kept ready for everyone who asks) is written from where it
// lies, without a copy per request.
net::awaitable<bool> writeShared(beast::tcp_stream &stream, Milliseconds timeout, const HttpResponse &answer,
                                 unsigned version, bool keepAlive)
{
    const std::shared_ptr<const std::string> body = answer.sharedBody;
    http::response<http::span_body<const char>> response{static_cast<http::status>(answer.status), version};
    fillHead(response, answer);
    response.body() = beast::span<const char>(body->data(), body->size());
    response.keep_alive(keepAlive);
    response.prepare_payload();
    stream.expires_after(timeout);
    boost::system::error_code ec;
    co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, ec));
    co_return !ec && response.keep_alive();
}

// Reads a file from an offset and sends it on a connection: straight from the file to the socket where the
// system can, through a buffer otherwise.
class FileReader
{
public:
    bool open(const std::filesystem::path &path, std::uint64_t offset)
    {
        position = offset;
        file = std::make_unique<SourceFile>(path);
        return file->isOpen();
    }

    // Sends up to `most` bytes; 0 with no error means the file has no more.
    net::awaitable<std::size_t> sendTo(beast::tcp_stream &stream, std::uint64_t most, Milliseconds timeout,
                                       boost::system::error_code &ec)
    {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(most, 64 * 1024 * 1024));
        if (!SourceFile::sendsDirectly)
            co_return co_await sendThroughBuffer(stream, chunk, ec);
        auto &socket = stream.socket();
        socket.native_non_blocking(true, ec);
        // Sends until the socket takes no more (or the piece is out), and only then waits for it.
        std::size_t total = 0;
        while (!ec && total < chunk) {
            const SourceFile::Sent sent =
                file->sendTo(static_cast<std::intptr_t>(socket.native_handle()), position, chunk - total);
            if (sent.bytes > 0) {
                position += sent.bytes;
                total += sent.bytes;
                continue;
            }
            if (total > 0 || (!sent.wouldBlock && !sent.error))
                co_return total; // a piece went out (report it before waiting), or the file has no more
            if (sent.error) {
                ec.assign(sent.error, boost::system::system_category());
                co_return 0;
            }
            // A phone that stops reading must not hold the connection for ever.
            // The timer's handler may already be queued when the wait ends: it touches the socket only while
            // this wait is still on.
            auto waiting = std::make_shared<bool>(true);
            net::steady_timer patience(socket.get_executor());
            patience.expires_after(timeout);
            patience.async_wait([&socket, waiting](boost::system::error_code waited) {
                if (!waited && *waiting) {
                    boost::system::error_code ignored;
                    socket.cancel(ignored);
                }
            });
            co_await socket.async_wait(tcp::socket::wait_write, net::redirect_error(net::use_awaitable, ec));
            *waiting = false;
            patience.cancel();
        }
        co_return total;
    }

private:
    net::awaitable<std::size_t> sendThroughBuffer(beast::tcp_stream &stream, std::size_t chunk,
                                                  boost::system::error_code &ec)
    {
        if (buffer.empty())
            buffer.resize(256 * 1024);
        const auto got = file->readAt(position, buffer.data(), std::min(chunk, buffer.size()));
        if (!got || *got == 0)
            co_return 0;
        co_await net::async_write(stream, net::buffer(buffer.data(), *got), net::redirect_error(net::use_awaitable, ec));
        position += *got;
        co_return ec ? 0 : *got;
    }

    std::uint64_t position = 0;
    std::unique_ptr<SourceFile> file;
    std::vector<char> buffer;
};

// The head of an answer whose body follows apart (a file, a stream) of `length` bytes.
net::awaitable<void> writeHead(beast::tcp_stream &stream, Milliseconds timeout, const HttpResponse &answer,
                               unsigned version, bool keepAlive, std::uint64_t length, boost::system::error_code &ec)
{
    http::response<http::empty_body> head{static_cast<http::status>(answer.status), version};
    fillHead(head, answer);
    head.content_length(length);
    head.keep_alive(keepAlive);
    http::response_serializer<http::empty_body> serializer{head};
    stream.expires_after(timeout);
    co_await http::async_write_header(stream, serializer, net::redirect_error(net::use_awaitable, ec));
}

// A body streamed from a file through a fixed buffer (the kernel copies it straight from the page cache where
// it can). A file that ends early (it shrank meanwhile) ends the connection: a short body must never look
// complete.
net::awaitable<bool> writeFile(beast::tcp_stream &stream, Milliseconds timeout, const HttpResponse &answer,
                               unsigned version, bool keepAlive)
{
    const FileSlice &slice = *answer.file;
    boost::system::error_code ec;
    FileReader file;
    if (!answer.headOnly && !file.open(slice.path, slice.offset)) {
        HttpResponse gone = jsonError(404, "no such file is offered now");
        co_return co_await writeResponse(stream, timeout, makeResponse(gone, version, keepAlive));
    }
    co_await writeHead(stream, timeout, answer, version, keepAlive, slice.length, ec);
    if (ec || answer.headOnly)
        co_return !ec && keepAlive;
    std::uint64_t left = slice.length;
    while (left > 0) {
        stream.expires_after(timeout);
        const std::size_t sent = co_await file.sendTo(stream, left, timeout, ec);
        if (answer.progress)
            answer.progress->done += sent;
        if (ec || sent == 0) {
            // The file shrank, or the peer went away: end the connection rather than finish a short body.
            boost::system::error_code ignored;
            stream.socket().close(ignored);
            co_return false;
        }
        left -= sent;
    }
    co_return keepAlive;
}

// A body made as it goes out (an archive of several files), through one buffer of the server's budget. A
// source that cannot finish ends the connection before the announced length: the download fails visibly.
constexpr std::size_t streamBuffer = 128 * 1024;

net::awaitable<bool> writeStream(beast::tcp_stream &stream, Milliseconds timeout, const HttpResponse &answer,
                                 unsigned version, bool keepAlive)
{
    boost::system::error_code ec;
    co_await writeHead(stream, timeout, answer, version, keepAlive, answer.streamLength, ec);
    if (ec || answer.headOnly)
        co_return !ec && keepAlive;
    std::vector<char> buffer(streamBuffer);
    std::uint64_t left = answer.streamLength;
    while (left > 0) {
        std::size_t got = 0;
        const bool ok = answer.stream->read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)), got);
        if (ok && got > 0) {
            stream.expires_after(timeout);
            co_await net::async_write(stream, net::buffer(buffer.data(), got), net::redirect_error(net::use_awaitable, ec));
            if (answer.progress)
                answer.progress->done += got;
        }
        if (!ok || got == 0 || ec) {
            boost::system::error_code ignored;
            stream.socket().close(ignored);
            co_return false;
        }
        left -= got;
    }
    co_return keepAlive;
}

// After an answer given without reading the request's body, the connection cannot be reused: stop sending,
// and let the peer finish so that it reads the answer rather than a reset.
net::awaitable<void> finish(beast::tcp_stream &stream)
{
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    char sink[16384];
    while (!ec)
        co_await stream.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
    stream.socket().close(ec);
}

constexpr std::size_t largeBody = 256 * 1024;


// Refusals being written: beyond a few, a newcomer is closed without a word rather than hold a descriptor.
thread_local std::size_t refusalsUnderWay = 0;

net::awaitable<void> refuseBusy(tcp::socket socket)
{
    if (refusalsUnderWay >= 64)
        co_return; // the socket closes here
    ++refusalsUnderWay;
    struct Done
    {
        ~Done() { --refusalsUnderWay; }
    } done;
    beast::tcp_stream stream(std::move(socket));
    // A glance at the request's first bytes, for a HEAD request must hear no body.
    beast::flat_buffer start(64);
    stream.expires_after(std::chrono::seconds(1));
    boost::system::error_code ec;
    while (!ec && start.size() < 5) {
        const std::size_t got = co_await stream.async_read_some(start.prepare(64 - start.size()),
                                                                net::redirect_error(net::use_awaitable, ec));
        start.commit(ec ? 0 : got);
    }
    co_await writeResponse(stream, std::chrono::seconds(2),
                           makeResponse(jsonError(503, "too many connections; try again in a moment"), 11, false,
                                        beginsHeadRequest(start)));
    co_await finish(stream);
}

std::optional<std::string_view> headerValue(const HttpHead &head, http::field field)
{
    const auto found = head.find(field);
    if (found == head.end())
        return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
}

} // namespace

Server::Impl::~Impl()
{
    worker.join();
    lengthyWorker.join();
    landingWorker.join();
}

ConnectionSlot Server::Impl::track(ConnectionEntry entry)
{
    entry.since = Clock::now();
    const auto at = connections.insert(connections.end(), std::move(entry));
    return ConnectionSlot(&*at, [this, at](ConnectionEntry *) { connections.erase(at); });
}

bool Server::Impl::closeOldest(const std::function<bool(const ConnectionEntry &)> &which)
{
    for (auto &connection : connections)
        if (connection.close && which(connection))
            return connection.end(); // its serving ends, and with it the connection and its slot
    return false;
}

bool Server::Impl::makeRoom()
{
    // Strangers first, then a device's idle keep-alive connection; the PC's own idle ones last.
    return closeOldest([](const ConnectionEntry &c) { return c.device && !c.proven; }) ||
           closeOldest([](const ConnectionEntry &c) { return c.device && c.waitingForRequest; }) ||
           closeOldest([](const ConnectionEntry &c) { return c.waitingForRequest; });
}

void Server::Impl::closeDeviceConnections()
{
    for (auto &connection : connections)
        if (connection.device)
            connection.end();
}

void Server::Impl::setConnectionCap()
{
    cap = options.maxConnections;
    loopbackReserve = 16;
    if (const auto descriptors = raiseOpenFileLimit()) {
        // Room for the server's own descriptors and for the PC's requests beyond the cap.
        const std::size_t reserve = std::clamp<std::size_t>(*descriptors / 8, 24, 256);
        loopbackReserve = reserve / 3;
        cap = std::min(cap, *descriptors > reserve ? *descriptors - reserve : 1);
    }
}

std::optional<Server::ListenError> Server::Impl::listen()
{
    boost::system::error_code ec;
    const auto address = net::ip::make_address(options.host, ec);
    if (ec)
        return ListenError{ListenError::Kind::BadAddress, "invalid host address \"" + options.host + "\""};
    const tcp::endpoint endpoint(address, options.port);
    const std::string where =
        (address.is_v6() ? "[" + options.host + "]" : options.host) + ":" + std::to_string(options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        if (listenerReusesAddress())
            acceptor.set_option(net::socket_base::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
    }
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec == net::error::address_in_use)
        return ListenError{ListenError::Kind::AddressInUse, "cannot listen on " + where + ": the port is already in use"};
    if (ec == boost::system::errc::address_not_available)
        return ListenError{ListenError::Kind::BadAddress,
                           "cannot listen on " + where + ": this computer has no such address"};
    if (ec)
        return ListenError{ListenError::Kind::Other, "cannot listen on " + where + ": " + ec.message()};
    setConnectionCap();
    return std::nullopt;
}

net::awaitable<void> Server::Impl::acceptLoop()
{
    Milliseconds backoff{10};
    net::steady_timer pause(io);
    while (acceptor.is_open()) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
        if (!ec) {
            backoff = Milliseconds(10);
            admit(std::move(socket));
            continue;
        }
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
            co_await outOfDescriptors();
        }
        // Retrying at once would spin on the same error: wait a little, longer each time.
        pause.expires_after(backoff);
        co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
        backoff = std::min(backoff * 2, Milliseconds(1000));
    }
}

// The process has no descriptor left for the waiting connection: give up the spare one for a moment to take
// it, then make room by closing an idle connection, or tell the newcomer to come back.
net::awaitable<void> Server::Impl::outOfDescriptors()
{
    if (!spareDescriptor.release())
        co_return;
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.non_blocking(true, ec);
    acceptor.accept(socket, ec); // a connection is waiting; nothing blocks if it went away meanwhile
    acceptor.non_blocking(false, ec);
    if (!ec) {
        if (makeRoom())
            admit(std::move(socket), true);
        else
            net::co_spawn(io, refuseBusy(std::move(socket)), reportDrop("refusal"));
    }
    spareDescriptor.retake();
}

void Server::Impl::admit(tcp::socket socket, bool roomMade)
{
    boost::system::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec)
        return; // gone already
    const std::string address = addressText(remote.address());
    ConnectionEntry entry;
    entry.device = !isLoopbackAddress(address);
    if (entry.device) {
        // One device holds only so many connections that have not shown the token: its oldest gives way, so
        // that it cannot fill the server, and a phone behind the same address still gets in.
        entry.source = deviceKey(address);
        const auto unprovenOfSource = [&](const ConnectionEntry &c) {
            return c.device && !c.proven && c.source == entry.source;
        };
        const auto held = std::count_if(connections.begin(), connections.end(), [&](const ConnectionEntry &c) {
            return c.close && unprovenOfSource(c);
        });
        if (static_cast<std::size_t>(held) >= options.unprovenPerDevice && closeOldest(unprovenOfSource))
            roomMade = true; // the connection it gave up is on its way out
    }
    if (!roomMade && connections.size() >= cap && !makeRoom()) {
        const bool mayUseReserve = !entry.device && connections.size() < cap + loopbackReserve;
        if (!mayUseReserve) {
            net::co_spawn(io, refuseBusy(std::move(socket)), reportDrop("refusal"));
            return;
        }
    }
    // Small frames (pings, relayed texts) must leave at once, not wait for the peer's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    auto slot = track(std::move(entry));
    net::co_spawn(io, serveHttp(std::move(socket), std::move(slot), address), reportDrop("HTTP connection"));
}

bool Server::Impl::showsToken(const HttpHead &head, std::string_view query) const
{
    std::string token = presentedToken(headerValue(head, http::field::cookie).value_or(""),
                                       headerValue(head, http::field::authorization).value_or(""));
    if (token.empty())
        token = queryValue(query, "k").value_or("");
    return !token.empty() && routes.isCurrentToken(token);
}

net::awaitable<void> Server::Impl::serveHttp(tcp::socket socket, ConnectionSlot slot, std::string peer)
{
    HttpConnection c(std::move(socket), std::move(slot), std::move(peer), readBufferLimit());
    // Anyone who must end the connection (room for a newcomer, a pairing reset) closes its socket: the
    // operation under way ends with an error, and with it this coroutine.
    c.slot->close = [&stream = c.stream] {
        boost::system::error_code ignored;
        stream.socket().close(ignored);
    };
    // The slot may have been handed on (and its entry gone) by the time this ends: it is looked up, not held.
    struct Forget
    {
        std::weak_ptr<ConnectionEntry> entry;
        ~Forget()
        {
            if (auto held = entry.lock())
                held->close = nullptr;
        }
    } forget{c.slot};

    while (true) {
        Parser parser;
        if (!co_await readHead(c, parser))
            co_return;
        auto &head = parser.get();
        const auto [path, query] = splitTarget(std::string_view(head.target().data(), head.target().size()));
        const bool bodyPending = !parser.is_done();

        // Before any route: requests that web pages in the user's browser could make are refused.
        if (auto refusal = checkHostAndOrigin(headerValue(head, http::field::host),
                                              headerValue(head, http::field::origin), local)) {
            if (!co_await answerAndGoOn(c, *refusal, head, !bodyPending && !websocket::is_upgrade(head)))
                co_return;
            continue;
        }
        if (c.slot->device && !c.slot->proven)
            c.slot->proven = showsToken(head, query);
        if (c.slot->proven)
            c.requestDeadline.reset();
        // A GET or HEAD has nothing to say in a body: it is refused before a byte of one is read, so that
        // no route that anyone may ask is a way to make the server hold what a stranger sends.
        if (bodyPending && (head.method() == http::verb::get || head.method() == http::verb::head)) {
            co_await answerAndEnd(c, jsonError(400, "a GET or HEAD request carries no body"), head.version(),
                                  head.method() == http::verb::head);
            co_return;
        }

        if (path == engineIoPath) {
            if (!co_await handOverToEngine(c, parser, query))
                co_return;
            continue;
        }

        HttpRequest request = requestOf(c, head, path, query);
        std::optional<std::size_t> contentLength;
        if (!bodyPending)
            contentLength = 0;
        else if (const auto length = parser.content_length())
            contentLength = static_cast<std::size_t>(std::min<std::uint64_t>(*length, SIZE_MAX));
        const auto admission = routes.admit(request, contentLength);
        if (admission.refusal) {
            if (!co_await answerAndGoOn(c, *admission.refusal, head, !bodyPending))
                co_return;
            continue;
        }
        const Route &route = *admission.route;
        if (route.streams(request.method)) {
            if (!co_await streamBody(c, parser, route, request, bodyPending))
                co_return;
            continue;
        }
        if (bodyPending && !co_await readHeldBody(c, parser, route, request, contentLength))
            co_return;
        HttpResponse answer = co_await handle(route, request);
        if (!co_await writeAnswer(c, answer, head))
            co_return;
    }
}

net::awaitable<bool> Server::Impl::readHead(HttpConnection &c, Parser &parser)
{
    parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
    // The route's limit applies once the route is known. (Not boost::none: Boost 1.74 compares a declared
    // Content-Length against an empty limit as if it were exceeded.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A device that has not shown the pairing token has only a short while to send its request.
    c.requestDeadline.reset();
    if (c.slot->device && !c.slot->proven)
        c.requestDeadline = Clock::now() + options.joinDeadline;
    c.expire(options.ioTimeout);
    // While it waits for a request head, the connection may be closed to make room for another.
    c.slot->waitingForRequest = c.buffer.size() == 0;
    c.slot->since = Clock::now();
    boost::system::error_code ec;
    co_await http::async_read_header(c.stream, c.buffer, parser, net::redirect_error(net::use_awaitable, ec));
    c.slot->waitingForRequest = false;
    if (ec == http::error::header_limit) {
        co_await answerAndEnd(c, jsonError(431, "request headers larger than " + std::to_string(options.headerLimit) +
                                                    " bytes"),
                              11, isHeadRequest(parser, c.buffer));
        co_return false;
    }
    if (ec && isParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await answerAndEnd(c, jsonError(400, "malformed HTTP request: " + ec.message()), 11,
                              isHeadRequest(parser, c.buffer));
        co_return false;
    }
    if (ec) {
        c.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        co_return false; // the peer closed, or stayed silent too long
    }
    co_return true;
}

net::awaitable<void> Server::Impl::answerAndEnd(HttpConnection &c, const HttpResponse &answer, unsigned version,
                                                bool headRequest)
{
    Response response = makeResponse(answer, version, false, headRequest);
    co_await writeResponse(c.stream, options.ioTimeout, std::move(response));
    co_await finish(c.stream);
}

net::awaitable<bool> Server::Impl::answerAndGoOn(HttpConnection &c, const HttpResponse &answer, const HttpHead &head,
                                                 bool mayKeepAlive)
{
    Response response =
        makeResponse(answer, head.version(), mayKeepAlive && head.keep_alive(), head.method() == http::verb::head);
    if (co_await writeResponse(c.stream, options.ioTimeout, std::move(response)))
        co_return true;
    co_await finish(c.stream);
    co_return false;
}

net::awaitable<bool> Server::Impl::handOverToEngine(HttpConnection &c, Parser &parser, std::string_view query)
{
    auto &head = parser.get();
    const bool upgrade = websocket::is_upgrade(head);
    // A device that is not paired may open the connection (its pairing token can come in the CONNECT
    // payload) but joins nothing without it; one presenting a wrong token is refused here.
    EngineLink who;
    who.peer = c.peer;
    who.loopback = !c.slot->device;
    who.fromWebPage = headerValue(head, http::field::origin).has_value();
    who.token = presentedToken(headerValue(head, http::field::cookie).value_or(""),
                               headerValue(head, http::field::authorization).value_or(""));
    if (c.slot->device && !who.token.empty()) {
        HttpRequest asked;
        asked.peer = c.peer;
        asked.headers = {{"cookie", std::string(headerValue(head, http::field::cookie).value_or(""))},
                         {"authorization", std::string(headerValue(head, http::field::authorization).value_or(""))}};
        if (auto refusal = routes.refuseDevice(asked)) {
            co_await answerAndEnd(c, *refusal, head.version(), head.method() == http::verb::head);
            co_return false;
        }
    }
    if (const auto refusal = checkHandshake(query, upgrade)) {
        HttpResponse answer;
        answer.status = 400;
        answer.body = refusal->json();
        co_return co_await answerAndGoOn(c, answer, head, parser.is_done() && !upgrade);
    }
    c.stream.expires_never();
    const auto unread = c.buffer.cdata();
    std::string leftover(static_cast<const char *>(unread.data()), unread.size());
    c.slot->close = nullptr; // the session takes the connection, and the means to end it
    co_await acceptEngineSession(*sessions, std::move(c.stream), parser.release(), std::move(leftover),
                                 std::move(c.slot), std::move(who));
    co_return false;
}

HttpRequest Server::Impl::requestOf(HttpConnection &c, const HttpHead &head, std::string_view path,
                                    std::string_view query)
{
    HttpRequest request;
    request.method = std::string(head.method_string());
    request.path = std::string(path);
    request.query = std::string(query);
    request.contentType = std::string(head[http::field::content_type]);
    request.peer = c.peer;
    // The stream lives as long as the slot the serving coroutine holds.
    request.interrupt = [&stream = c.stream, entry = std::weak_ptr<ConnectionEntry>(c.slot)] {
        if (entry.lock()) {
            boost::system::error_code ignored;
            stream.socket().cancel(ignored);
        }
    };
    for (const auto &field : head) {
        request.headers.emplace_back(asciiLower(std::string(field.name_string())), std::string(field.value()));
    }
    return request;
}

net::awaitable<bool> Server::Impl::sendContinue(beast::tcp_stream &stream, const HttpHead &head)
{
    if (!beast::iequals(head[http::field::expect], "100-continue"))
        co_return true;
    http::response<http::empty_body> proceed{http::status::continue_, head.version()};
    stream.expires_after(options.ioTimeout);
    boost::system::error_code ec;
    co_await http::async_write(stream, proceed, net::redirect_error(net::use_awaitable, ec));
    co_return !ec;
}

net::awaitable<bool> Server::Impl::readHeldBody(HttpConnection &c, Parser &parser, const Route &route,
                                                HttpRequest &request, std::optional<std::size_t> contentLength)
{
    const auto &head = parser.get();
    const unsigned version = head.version();
    const bool headRequest = head.method() == http::verb::head;
    const std::size_t bodyLimit = route.bodyLimitFor(request.method);
    parser.body_limit(bodyLimit);
    if (!co_await sendContinue(c.stream, head))
        co_return false;
    // Read a large body in large pieces: the buffer left by the head would make it thousands of small reads.
    if (contentLength.value_or(largeBody) >= largeBody)
        c.buffer.reserve(std::min(largeBody, c.buffer.max_size()));
    // The whole body must arrive within the time limit, however it is split.
    c.expire(options.ioTimeout);
    boost::system::error_code ec;
    co_await http::async_read(c.stream, c.buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (ec == http::error::buffer_overflow) {
        co_await answerAndEnd(c, framingRefusal(c.buffer.max_size()), version, headRequest);
        co_return false;
    }
    if (ec == http::error::body_limit) {
        co_await answerAndEnd(c, jsonError(413, "request body larger than " + std::to_string(bodyLimit) + " bytes"),
                              version, headRequest);
        co_return false;
    }
    if (ec) {
        if (isParseError(ec) && ec != http::error::partial_message)
            co_await answerAndEnd(c, jsonError(400, "malformed HTTP body: " + ec.message()), version, headRequest);
        co_return false;
    }
    request.body = std::move(parser.get().body());
    if (c.buffer.capacity() > largeBody / 2)
        c.buffer.shrink_to_fit();
    co_return true;
}

net::awaitable<HttpResponse> Server::Impl::handle(const Route &route, HttpRequest &request)
{
    if (!route.onWorker)
        co_return routes.handle(route, request);
    co_return co_await net::co_spawn(
        route.lengthy ? lengthyWorker : worker,
        [&]() -> net::awaitable<HttpResponse> {
            HttpResponse result = routes.handle(route, request);
            std::string().swap(request.body); // gone before the answer is written
            co_return result;
        },
        net::use_awaitable);
}

net::awaitable<bool> Server::Impl::writeAnswer(HttpConnection &c, HttpResponse &answer, const HttpHead &head)
{
    const unsigned version = head.version();
    const bool keepAlive = head.keep_alive();
    // A streamed body's buffer comes from the budget; a quarter of it stays for the relay.
    const bool streamRefused = answer.stream && !answer.headOnly && !budget.take(streamBuffer, 0.75);
    if (streamRefused)
        answer = jsonError(503, "the PC is busy with other transfers; try again in a moment");
    struct GiveBackStream
    {
        MemoryBudget &budget;
        std::size_t bytes;
        ~GiveBackStream() { budget.give(bytes); }
    } streamHold{budget, answer.stream && !answer.headOnly ? streamBuffer : 0};
    bool written = false;
    if (answer.stream)
        written = co_await writeStream(c.stream, options.ioTimeout, answer, version, keepAlive);
    else if (answer.file)
        written = co_await writeFile(c.stream, options.ioTimeout, answer, version, keepAlive);
    else if (answer.sharedBody && head.method() != http::verb::head)
        written = co_await writeShared(c.stream, options.ioTimeout, answer, version, keepAlive);
    else
        written = co_await writeResponse(c.stream, options.ioTimeout,
                                         makeResponse(answer, version, keepAlive, head.method() == http::verb::head));
    if (!written) {
        boost::system::error_code ec;
        c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    co_return written;
}

// A PUT whose body goes to disk piece by piece as it arrives, never whole in memory, through buffers that
// count in the server's budget. True when the connection goes on to its next request.
net::awaitable<bool> Server::Impl::streamBody(HttpConnection &c, Parser &parser, const Route &route,
                                              const HttpRequest &request, bool bodyPending)
{
    beast::tcp_stream &stream = c.stream;
    beast::flat_buffer &buffer = c.buffer;
    boost::system::error_code ec;
    auto &head = parser.get();
    const bool keepAlive = head.keep_alive();
    const unsigned version = head.version();
    const auto refuse = [&](const HttpResponse &refusal) -> net::awaitable<bool> {
        const bool goOn = co_await writeResponse(stream, options.ioTimeout,
                                                 makeResponse(refusal, version, !bodyPending && keepAlive));
        if (!bodyPending)
            co_return goOn;
        co_await finish(stream);
        co_return false;
    };

    // The buffers are taken from the budget before the upload is claimed: a PUT that must wait takes
    // nothing over from one already writing. A quarter of the budget stays for the relay.
    constexpr std::size_t pieceBytes = 256 * 1024;
    const std::size_t held = bodyPending ? 2 * pieceBytes : 0;
    if (held && !budget.take(held, 0.75)) {
        HttpResponse busy = jsonError(503, "the PC is busy with other transfers; try again in a moment");
        busy.headers.emplace_back("Retry-After", "5");
        co_return co_await refuse(busy);
    }
    struct GiveBack
    {
        MemoryBudget &budget;
        std::size_t bytes;
        ~GiveBack() { budget.give(bytes); }
    } giveBack{budget, held};

    HttpResponse refusal;
    auto sink = route.openSink(request, refusal);
    if (!sink)
        co_return co_await refuse(refusal);
    // Finishing may flush a whole file to disk: not on the connections' thread.
    const auto finishOnWorker = [&]() -> net::awaitable<HttpResponse> {
        co_return co_await net::co_spawn(
            landingWorker, [&]() -> net::awaitable<HttpResponse> { co_return sink->finish(true); },
            net::use_awaitable);
    };
    if (!bodyPending) {
        const HttpResponse answer = co_await finishOnWorker();
        co_return co_await writeResponse(stream, options.ioTimeout, makeResponse(answer, version, keepAlive));
    }
    if (!co_await sendContinue(stream, head)) {
        sink->finish(false);
        co_return false;
    }
    http::request_parser<http::buffer_body> streaming(std::move(parser));
    buffer.reserve(std::min(pieceBytes, buffer.max_size())); // large reads: the buffer left by the head is small
    streaming.body_limit(route.bodyLimit);
    std::vector<char> piece(pieceBytes);
    bool stored = true;
    // However each read is timed, the body as a whole must keep a minimum rate over every period of
    // `ioTimeout`: a trickle of a byte now and then would otherwise hold the upload open for ever.
    auto periodStart = Clock::now();
    std::uint64_t periodBytes = 0;
    const auto periodSeconds = std::chrono::duration_cast<std::chrono::seconds>(options.ioTimeout).count();
    const std::uint64_t periodMinimum = options.minimumBodyRate * static_cast<std::uint64_t>(std::max<long long>(periodSeconds, 1));
    bool tooSlow = false;
    while (!streaming.is_done()) {
        streaming.get().body().data = piece.data();
        streaming.get().body().size = piece.size();
        c.expire(options.ioTimeout);
        // Whatever has arrived goes to disk now: a killed server keeps every byte it was handed.
        co_await http::async_read_some(stream, buffer, streaming, net::redirect_error(net::use_awaitable, ec));
        if (ec == http::error::need_buffer)
            ec = {};
        const std::size_t got = piece.size() - streaming.get().body().size;
        if (got > 0 && !sink->write(piece.data(), got)) {
            stored = false;
            break;
        }
        if (ec)
            break;
        periodBytes += got;
        if (const auto now = Clock::now(); now - periodStart >= options.ioTimeout) {
            if (periodBytes < periodMinimum) {
                tooSlow = true;
                break;
            }
            periodStart = now;
            periodBytes = 0;
        }
    }
    std::vector<char>().swap(piece);
    if (buffer.capacity() > 16 * 1024)
        buffer.shrink_to_fit();
    if (!stored || ec || tooSlow) {
        // What arrived is kept (an upload resumes from it); the peer hears why, if it still listens.
        HttpResponse last = sink->finish(false);
        if (last.status == 200 && ec == http::error::body_limit)
            last = jsonError(413, "the body is larger than the upload");
        if (last.status == 200 && ec == http::error::buffer_overflow)
            last = framingRefusal(buffer.max_size());
        if (last.status == 200 && tooSlow)
            last = jsonError(408, "the upload came too slowly; it goes on from the bytes the PC holds");
        co_await writeResponse(stream, options.ioTimeout, makeResponse(last, version, false));
        co_await finish(stream);
        co_return false;
    }
    HttpResponse answer = co_await finishOnWorker();
    if (!co_await writeResponse(stream, options.ioTimeout, makeResponse(answer, version, keepAlive))) {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return false;
    }
    co_return true;
}

Server::Server(ServerOptions options, Routes &routes, SocketIoHub &hub)
    : impl(std::make_unique<Impl>(std::move(options), routes, hub))
{
}

Server::~Server() = default;

std::optional<Server::ListenError> Server::listen()
{
    return impl->listen();
}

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
    impl->signals.emplace(impl->io, SIGINT, SIGTERM);
    impl->signals->async_wait([this](const boost::system::error_code &ec, int) {
        if (!ec)
            stop();
    });
}

void Server::closeDeviceConnections()
{
    impl->closeDeviceConnections();
}

void Server::schedule(std::chrono::milliseconds delay, std::function<void()> work)
{
    net::post(impl->io, [this, delay, work = std::move(work)]() mutable {
        if (delay <= std::chrono::milliseconds::zero()) {
            work();
            return;
        }
        auto timer = std::make_shared<net::steady_timer>(impl->io, delay);
        timer->async_wait([timer, work = std::move(work)](const boost::system::error_code &ec) {
            if (!ec)
                work();
        });
    });
}

void Server::run()
{
    net::co_spawn(impl->io, impl->acceptLoop(), reportDrop("accepting connections"));
    impl->io.run();
}

void Server::stop()
{
    net::post(impl->io, [this] {
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
        impl->io.stop();
    });
}

} // namespace norva::server
