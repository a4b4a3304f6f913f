// libFuzzer target for the server's HTTP request path, without sockets. The input is everything a peer
// sends on one connection; it goes through Beast's request parser with the server's limits, the Host and
// Origin guard, the Engine.IO handshake check, the routes' admission and the real file routes, request after
// request as serveHttp takes them (pipelining included). Every answer must be a JSON body under a valid
// status, and the file routes must keep the registry as their contract says. The peer is 127.0.0.1: the
// file routes answer nobody else.
#include <utility> // must precede asio's awaitable with Boost 1.74

#include "server/net/engine_handshake.h"
#include "server/offered/file_registry.h"
#include "server/net/request_guard.h"
#include "server/net/routes.h"
#include "server/net/server_options.h"
#include "../server/fixture/registry_paths.h"

#include "fuzz_http.h"
#include "fuzz_invariant.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using namespace norva::server;

using Parser = http::request_parser<http::string_body>;

// The connection's receive buffer: everything the peer sent and nobody has parsed yet. The peer has
// finished sending, so a read that needs more bytes meets the end of the stream.
struct Connection
{
    std::string_view unread;
};

// beast::http::read_some against such a connection.
error_code readSome(Connection &connection, Parser &parser)
{
    error_code ec;
    if (!connection.unread.empty()) {
        const std::size_t used =
            parser.put(boost::asio::const_buffer(connection.unread.data(), connection.unread.size()), ec);
        connection.unread.remove_prefix(used);
        if (ec != http::error::need_more)
            return ec;
    }
    if (!parser.got_some())
        return http::error::end_of_stream;
    ec = {};
    parser.put_eof(ec);
    return ec;
}

using fuzz_http::headerValue;
using fuzz_http::isParseError;
using fuzz_http::read;

// The machine's interfaces as the guard sees them, fixed so that a finding reproduces on any machine.
std::vector<boost::asio::ip::address> loopbackOnlyInterfaces()
{
    return {boost::asio::ip::make_address("127.0.0.1"), boost::asio::ip::make_address("::1")};
}

bool namesLoopback(std::string_view name)
{
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(name), ec);
    if (ec)
        return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address.is_loopback();
}

// What the guard lets through must be addressed to this machine (whose interfaces are loopback only here)
// and come from no web page but one this machine serves under that same Host.
void checkPassedGuard(std::optional<std::string_view> host, std::optional<std::string_view> origin)
{
    if (origin)
        require(host && *origin == "http://" + std::string(*host), "a foreign Origin passed the guard");
    if (!host)
        return;
    // The page's policy is made from a Host that passed, so nothing but a name, an address and a port does.
    require(host->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-:[]") ==
                std::string_view::npos,
            "a Host with characters of no host name or address passed the guard");
    std::string_view name = *host;
    if (!name.empty() && name.front() == '[') {
        const auto close = name.find(']');
        require(close != std::string_view::npos, "an unclosed IPv6 Host passed the guard");
        name = name.substr(1, close - 1);
        require(name.find(':') != std::string_view::npos, "a bracketed Host that is no IPv6 address passed");
    } else {
        name = name.substr(0, name.find(':'));
    }
    require(boost::beast::iequals(boost::beast::string_view(name.data(), name.size()), "localhost") ||
                namesLoopback(name),
            "a Host naming another machine passed the guard");
}

bool headerSafe(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The body the server writes: a route may hand over one shared by many answers in place of its own.
template <typename Response> const std::string &bodyOf(const Response &answer)
{
    if constexpr (requires { answer.sharedBody; }) {
        if (answer.sharedBody)
            return *answer.sharedBody;
    }
    return answer.body;
}

// What the server writes for an answer (makeResponse in http_server.cpp): anything that throws there would
// end the server, since its connection coroutines are detached. Tells whether the connection goes on.
bool writeAnswer(const HttpResponse &answer, unsigned version, bool keepAlive)
{
    require(answer.status >= 100 && answer.status <= 599 &&
                http::int_to_status(static_cast<unsigned>(answer.status)) != http::status::unknown,
            "answer with an invalid HTTP status");
    const std::string &body = bodyOf(answer);
    require(nlohmann::json::accept(body), "answer body is not JSON");
    require(!answer.contentType.empty() && headerSafe(answer.contentType), "unusable Content-Type");
    for (const auto &[name, value] : answer.headers)
        require(!name.empty() && headerSafe(name) && headerSafe(value), "header that would split the answer");

    http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
    response.set(http::field::server, "norva-server");
    response.set(http::field::content_type, answer.contentType);
    for (const auto &[name, value] : answer.headers)
        response.set(name, value);
    response.body() = body;
    response.keep_alive(keepAlive);
    response.prepare_payload();
    return response.keep_alive();
}

// The registry as its contract describes it: paths in order of first registration, each once.
struct Model
{
    std::vector<std::string> paths;
    std::unordered_set<std::string> known;

    std::size_t add(const std::vector<std::string> &newPaths)
    {
        std::size_t added = 0;
        for (const auto &path : newPaths) {
            if (known.insert(path).second) {
                paths.push_back(path);
                ++added;
            }
        }
        return added;
    }
    void clear()
    {
        paths.clear();
        known.clear();
    }
};

// The paths of a registration body, or nothing when the body is not one.
std::optional<std::vector<std::string>> registrationPaths(const std::string &body)
{
    // No JSON text holds a raw NUL byte, but nlohmann would stop reading at one.
    if (body.find('\0') != std::string::npos)
        return std::nullopt;
    const auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || !parsed.contains("file_paths") || !parsed["file_paths"].is_array())
        return std::nullopt;
    std::vector<std::string> paths;
    for (const auto &element : parsed["file_paths"]) {
        if (!element.is_string())
            return std::nullopt;
        paths.push_back(element.get<std::string>());
    }
    return paths;
}

// Each handler validates its input, so an exception reaching Routes::handle is a fault of the route.
void checkFileRoute(const HttpRequest &request, const HttpResponse &answer, const FileRegistry &registry,
                    Model &model)
{
    require(answer.status != 500, "a file route failed internally");
    if (request.path == "/upload_files") {
        const auto paths = registrationPaths(request.body);
        if (answer.status != 200) {
            require(answer.status == 400 && !paths, "registration refused although its body is valid");
        } else {
            require(paths.has_value(), "registration accepted with an invalid body");
            const std::size_t added = model.add(*paths);
            const auto reply = nlohmann::json::parse(bodyOf(answer));
            require(reply.value("added", std::size_t{0}) == added &&
                        reply.value("total", std::size_t{0}) == model.paths.size(),
                    "registration reply miscounts");
        }
    } else if (request.path == "/delete-all") {
        require(answer.status == 200, "clearing failed");
        model.clear();
    } else if (request.path == "/get_files") {
        require(answer.status == 200, "listing failed");
        const auto listed = nlohmann::json::parse(bodyOf(answer));
        require(listed.is_array() && listed.get<std::vector<std::string>>() == model.paths,
                "listing differs from the registered paths");
    }
    // A refused registration changes nothing; an accepted one adds exactly the new paths, in order.
    require(registeredPaths(registry) == model.paths, "registry differs from what its routes promised");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Fresh state per input, so that a failure reproduces from its input alone; one input holds at most
    // -max_len bytes, which bounds the registry.
    FileRegistry registry;
    Routes routes;
    addFileRoutes(routes, registry);
    Model model;
    LocalAddresses local(&loopbackOnlyInterfaces);

    const ServerOptions options;
    Connection connection{std::string_view(reinterpret_cast<const char *>(data), size)};

    // serveHttp's loop, one request per turn, with each write reduced to checking the answer.
    while (true) {
        Parser parser;
        parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec = read(connection, parser, /*wholeMessage=*/false);
        if (ec == http::error::header_limit) {
            writeAnswer(jsonError(431, "request headers larger than " + std::to_string(options.headerLimit) +
                                           " bytes"),
                        11, false);
            return 0;
        }
        if (ec && isParseError(ec) && ec != http::error::end_of_stream &&
            ec != http::error::partial_message) {
            writeAnswer(jsonError(400, "malformed HTTP request: " + ec.message()), 11, false);
            return 0;
        }
        if (ec)
            return 0;

        auto &head = parser.get();
        const auto [path, query] = splitTarget(std::string_view(head.target().data(), head.target().size()));
        const bool bodyPending = !parser.is_done();

        const auto host = headerValue(head, http::field::host);
        const auto origin = headerValue(head, http::field::origin);
        if (auto refusal = checkHostAndOrigin(host, origin, local)) {
            require(refusal->status == 403, "the Host and Origin guard refuses with another status");
            const bool keepAlive = head.keep_alive() && !bodyPending && !websocket::is_upgrade(head);
            if (!writeAnswer(*refusal, head.version(), keepAlive))
                return 0;
            continue;
        }
        checkPassedGuard(host, origin);

        if (path == engineIoPath) {
            const bool upgrade = websocket::is_upgrade(head);
            const auto refusal = checkHandshake(query, upgrade);
            if (!refusal)
                return 0; // the connection becomes a WebSocket session
            HttpResponse answer;
            answer.status = 400;
            answer.body = refusal->json();
            const bool keepAlive = head.keep_alive() && !bodyPending && !upgrade;
            if (!writeAnswer(answer, head.version(), keepAlive))
                return 0;
            continue;
        }

        HttpRequest request;
        request.method = std::string(head.method_string());
        request.path = path;
        request.contentType = std::string(head[http::field::content_type]);
        request.peer = "127.0.0.1";
        std::optional<std::size_t> contentLength;
        if (!bodyPending)
            contentLength = 0;
        else if (const auto length = parser.content_length())
            contentLength = static_cast<std::size_t>(std::min<std::uint64_t>(*length, SIZE_MAX));

        const auto admission = routes.admit(request, contentLength);
        if (admission.refusal) {
            require(admission.refusal->status != 200, "a refusal that says OK");
            const bool keepAlive = head.keep_alive() && !bodyPending;
            if (!writeAnswer(*admission.refusal, head.version(), keepAlive))
                return 0;
            continue;
        }
        require(admission.route != nullptr && admission.route->path == path, "admitted to another route");

        if (bodyPending) {
            parser.body_limit(admission.route->bodyLimit);
            ec = read(connection, parser, /*wholeMessage=*/true);
            if (ec == http::error::body_limit) {
                writeAnswer(jsonError(413, "request body larger than " +
                                               std::to_string(admission.route->bodyLimit) + " bytes"),
                            head.version(), false);
                return 0;
            }
            if (ec) {
                if (isParseError(ec) && ec != http::error::partial_message)
                    writeAnswer(jsonError(400, "malformed HTTP body: " + ec.message()), head.version(),
                                false);
                return 0;
            }
            require(parser.get().body().size() <= admission.route->bodyLimit,
                    "body beyond the route's limit");
            request.body = std::move(parser.get().body());
        }

        const HttpResponse answer = routes.handle(*admission.route, request);
        const bool goesOn = writeAnswer(answer, head.version(), head.keep_alive());
        checkFileRoute(request, answer, registry, model);
        if (!goesOn)
            return 0;
    }
}
