#include "server/net/http_session.h"

#include "server/net/body_writer.h"
#include "server/net/engine_handshake.h"
#include "server/net/engine_session.h"
#include "server/net/memory_budget.h"
#include "server/net/request_guard.h"
#include "server/net/upload_stream.h"

#include <algorithm>
#include <limits>

namespace norva::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t largeBody = 256 * 1024;

bool isParseError(const boost::system::error_code &ec)
{
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// The same for a head that could not be read whole: the parser has its method once the request line was
// read (and taken from the buffer), else the buffer still begins with it. Only then: what follows a request
// line already read is no request line, even when it begins like one.
template <class Parser>
bool isHeadRequest(const Parser &parser, const beast::flat_buffer &buffer)
{
    if (!parser.get().method_string().empty())
        return parser.get().method() == http::verb::head;
    return beginsHeadRequest(buffer);
}

std::optional<std::string_view> headerValue(const HttpHead &head, http::field field)
{
    const auto found = head.find(field);
    if (found == head.end())
        return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
}

class HttpSession
{
public:
    HttpSession(HttpContext &context, tcp::socket socket, ConnectionSlot slot, std::string peer)
        : context(context), options(context.options), routes(context.routes),
          c(std::move(socket), std::move(slot), std::move(peer), readBufferLimit(context.options))
    {
    }

    net::awaitable<void> run();

private:
    // What a connection's read buffer may hold: one read (Beast reads at most 64 KiB at a time) beyond the
    // header limit. A chunk line or trailer longer than that ends the request with a 400.
    static std::size_t readBufferLimit(const ServerOptions &options) { return options.headerLimit + 64 * 1024; }

    // The steps that may end the connection return false when they did.
    net::awaitable<bool> readHead(RequestParser &parser);
    // An answer given before the request's body was read (or to a request that spoke wrongly) ends the
    // connection: the peer hears it, then the rest of what it sends is drained.
    net::awaitable<void> answerAndEnd(const HttpResponse &answer, unsigned version, bool headRequest);
    // An answer that leaves the connection open for the next request when the request and `mayKeepAlive`
    // allow it.
    net::awaitable<bool> answerAndGoOn(const HttpResponse &answer, const HttpHead &head, bool mayKeepAlive);
    // A Socket.IO handshake: refused here, or the connection becomes an Engine.IO session.
    net::awaitable<bool> handOverToEngine(RequestParser &parser, std::string_view query);
    HttpRequest requestOf(const HttpHead &head, std::string_view path, std::string_view query);
    net::awaitable<bool> readHeldBody(RequestParser &parser, const Route &route, HttpRequest &request,
                                      std::optional<std::size_t> contentLength);
    // On the connections' thread, or on a worker for heavy routes.
    net::awaitable<HttpResponse> handle(const Route &route, HttpRequest &request);
    // The request presents the current pairing token (cookie, bearer header, or the pairing link's "k").
    bool showsToken(const HttpHead &head, std::string_view query) const;

    HttpContext &context;
    const ServerOptions &options;
    Routes &routes;
    HttpConnection c;
};

bool HttpSession::showsToken(const HttpHead &head, std::string_view query) const
{
    std::string token = presentedToken(headerValue(head, http::field::cookie).value_or(""),
                                       headerValue(head, http::field::authorization).value_or(""));
    if (token.empty())
        token = queryValue(query, "k").value_or("");
    return !token.empty() && routes.admission().isCurrent(token);
}

net::awaitable<void> HttpSession::run()
{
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
        RequestParser parser;
        if (!co_await readHead(parser))
            co_return;
        auto &head = parser.get();
        const auto [path, query] = splitTarget(std::string_view(head.target().data(), head.target().size()));
        const bool bodyPending = !parser.is_done();

        // Before any route: requests that web pages in the user's browser could make are refused.
        if (auto refusal = checkHostAndOrigin(headerValue(head, http::field::host),
                                              headerValue(head, http::field::origin), context.local)) {
            if (!co_await answerAndGoOn(*refusal, head, !bodyPending && !websocket::is_upgrade(head)))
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
            co_await answerAndEnd(jsonError(400, "a GET or HEAD request carries no body"), head.version(),
                                  head.method() == http::verb::head);
            co_return;
        }

        if (path == engineIoPath) {
            if (!co_await handOverToEngine(parser, query))
                co_return;
            continue;
        }

        HttpRequest request = requestOf(head, path, query);
        std::optional<std::size_t> contentLength;
        if (!bodyPending)
            contentLength = 0;
        else if (const auto length = parser.content_length())
            contentLength = static_cast<std::size_t>(std::min<std::uint64_t>(*length, SIZE_MAX));
        const auto admission = routes.admit(request, contentLength);
        if (admission.refusal) {
            if (!co_await answerAndGoOn(*admission.refusal, head, !bodyPending))
                co_return;
            continue;
        }
        const Route &route = *admission.route;
        if (route.streams(request.method)) {
            if (!co_await streamUpload(context, c, parser, route, request, bodyPending))
                co_return;
            continue;
        }
        if (bodyPending && !co_await readHeldBody(parser, route, request, contentLength))
            co_return;
        HttpResponse answer = co_await handle(route, request);
        if (!co_await writeAnswer(c.stream, options.ioTimeout, answer, head.version(), head.keep_alive(),
                                  head.method() == http::verb::head, context.budget))
            co_return;
    }
}

net::awaitable<bool> HttpSession::readHead(RequestParser &parser)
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
    if (ec)
        fail(ec, "reading a request's head");
    if (ec == http::error::header_limit) {
        co_await answerAndEnd(jsonError(431, "request headers larger than " + std::to_string(options.headerLimit) +
                                                    " bytes"),
                              11, isHeadRequest(parser, c.buffer));
        co_return false;
    }
    if (ec && isParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await answerAndEnd(jsonError(400, "malformed HTTP request: " + ec.message()), 11,
                              isHeadRequest(parser, c.buffer));
        co_return false;
    }
    if (ec) {
        c.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        co_return false; // the peer closed, or stayed silent too long
    }
    co_return true;
}

net::awaitable<void> HttpSession::answerAndEnd(const HttpResponse &answer, unsigned version,
                                                bool headRequest)
{
    Response response = makeResponse(answer, version, false, headRequest);
    co_await writeResponse(c.stream, options.ioTimeout, std::move(response));
    co_await drainAndClose(c.stream);
}

net::awaitable<bool> HttpSession::answerAndGoOn(const HttpResponse &answer, const HttpHead &head,
                                                 bool mayKeepAlive)
{
    Response response =
        makeResponse(answer, head.version(), mayKeepAlive && head.keep_alive(), head.method() == http::verb::head);
    if (co_await writeResponse(c.stream, options.ioTimeout, std::move(response)))
        co_return true;
    co_await drainAndClose(c.stream);
    co_return false;
}

net::awaitable<bool> HttpSession::handOverToEngine(RequestParser &parser, std::string_view query)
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
        if (auto refusal = routes.admission().refuseToken(who.token, c.peer)) {
            developerLog([&](std::ostream &out) { out << "a Socket.IO handshake from " << c.peer << " refused"; });
            co_await answerAndEnd(*refusal, head.version(), head.method() == http::verb::head);
            co_return false;
        }
    }
    if (const auto refusal = checkHandshake(query, upgrade)) {
        HttpResponse answer;
        answer.status = 400;
        answer.body = refusal->json();
        co_return co_await answerAndGoOn(answer, head, parser.is_done() && !upgrade);
    }
    c.stream.expires_never();
    const auto unread = c.buffer.cdata();
    std::string leftover(static_cast<const char *>(unread.data()), unread.size());
    c.slot->close = nullptr; // the session takes the connection, and the means to end it
    co_await acceptEngineSession(context.engines, std::move(c.stream), parser.release(), std::move(leftover),
                                 std::move(c.slot), std::move(who));
    co_return false;
}

HttpRequest HttpSession::requestOf(const HttpHead &head, std::string_view path,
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

net::awaitable<bool> HttpSession::readHeldBody(RequestParser &parser, const Route &route,
                                                HttpRequest &request, std::optional<std::size_t> contentLength)
{
    const auto &head = parser.get();
    const unsigned version = head.version();
    const bool headRequest = head.method() == http::verb::head;
    const std::size_t bodyLimit = route.bodyLimitFor(request.method);
    parser.body_limit(bodyLimit);
    if (!co_await sendContinue(c.stream, head, options.ioTimeout))
        co_return false;
    // Read a large body in large pieces: the buffer left by the head would make it thousands of small reads.
    if (contentLength.value_or(largeBody) >= largeBody)
        c.buffer.reserve(std::min(largeBody, c.buffer.max_size()));
    // The whole body must arrive within the time limit, however it is split.
    c.expire(options.ioTimeout);
    boost::system::error_code ec;
    co_await http::async_read(c.stream, c.buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (ec)
        fail(ec, "reading a request's body");
    if (ec == http::error::buffer_overflow) {
        co_await answerAndEnd(framingRefusal(c.buffer.max_size()), version, headRequest);
        co_return false;
    }
    if (ec == http::error::body_limit) {
        co_await answerAndEnd(jsonError(413, "request body larger than " + std::to_string(bodyLimit) + " bytes"),
                              version, headRequest);
        co_return false;
    }
    if (ec) {
        if (isParseError(ec) && ec != http::error::partial_message)
            co_await answerAndEnd(jsonError(400, "malformed HTTP body: " + ec.message()), version, headRequest);
        co_return false;
    }
    request.body = std::move(parser.get().body());
    if (c.buffer.capacity() > largeBody / 2)
        c.buffer.shrink_to_fit();
    co_return true;
}

net::awaitable<HttpResponse> HttpSession::handle(const Route &route, HttpRequest &request)
{
    if (!route.onWorker)
        co_return routes.handle(route, request);
    co_return co_await net::co_spawn(
        route.lengthy ? context.work.lengthyWork : context.work.shortWork,
        [&]() -> net::awaitable<HttpResponse> {
            HttpResponse result = routes.handle(route, request);
            std::string().swap(request.body); // gone before the answer is written
            co_return result;
        },
        net::use_awaitable);
}

} // namespace

net::awaitable<void> serveHttp(HttpContext &context, tcp::socket socket, ConnectionSlot slot, std::string peer)
{
    HttpSession session(context, std::move(socket), std::move(slot), std::move(peer));
    co_await session.run();
}

} // namespace norva::server
