// libFuzzer target for the server's HTTP request path. The input is everything a peer sends on one
// connection; the server's own HTTP session serves it on a loopback connection in this process
// (fuzz_session.h): its parser with the server's limits, the Host and Origin guard, the Engine.IO hand-over,
// the routes' admission and the real file routes, request after request (pipelining included). Every answer
// the peer reads must be a JSON body under a valid status, and the file routes must keep the registry as
// their contract says. The peer is 127.0.0.1: the file routes answer nobody else.
#include <utility> // must precede asio's awaitable with Boost 1.74

#include "server/net/engine_handshake.h"
#include "server/offered/file_registry.h"
#include "server/net/request_guard.h"
#include "server/net/routes.h"
#include "server/net/server_options.h"
#include "../server/fixture/registry_paths.h"

#include "fuzz_invariant.h"
#include "fuzz_session.h"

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

bool validStatus(unsigned status)
{
    return status >= 100 && status <= 599 && http::int_to_status(status) != http::status::unknown;
}

// An answer as its route gives it: anything the session could not write would end the connection.
void checkAnswer(const HttpResponse &answer)
{
    require(validStatus(static_cast<unsigned>(answer.status)), "answer with an invalid HTTP status");
    require(nlohmann::json::accept(bodyOf(answer)), "answer body is not JSON");
    require(!answer.contentType.empty() && headerSafe(answer.contentType), "unusable Content-Type");
    for (const auto &[name, value] : answer.headers)
        require(!name.empty() && headerSafe(name) && headerSafe(value), "header that would split the answer");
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


std::optional<std::string_view> headerOf(const HttpRequest &request, std::string_view name)
{
    for (const auto &[key, value] : request.headers)
        if (key == name)
            return std::string_view(value);
    return std::nullopt;
}

// Which of the requests the peer sent are HEAD requests, in order, as the server's parser frames them: their
// answers carry no body. What frames no request counts by how it begins, as the server judges it.
std::vector<bool> headRequestsIn(std::string_view data)
{
    std::vector<bool> heads;
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(ServerOptions{}.headerLimit));
        parser.body_limit(data.size()); // no body is longer than what the peer sends; nothing held beyond it
        parser.eager(true);
        error_code ec;
        const std::size_t used = fuzz_session::feed(parser, data, ec);
        if (parser.get().method_string().empty())
            heads.push_back(data.starts_with("HEAD "));
        else
            heads.push_back(parser.get().method() == http::verb::head);
        if (!parser.is_done())
            return heads;
        data.remove_prefix(used);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Fresh state per input, so that a failure reproduces from its input alone; one input holds at most
    // -max_len bytes, which bounds the registry.
    FileRegistry registry;
    Routes fileRoutes;
    addFileRoutes(fileRoutes, registry);
    Model model;
    // The server gets the file routes, each one watched.
    Routes routes;
    for (Route route : fileRoutes.all()) {
        route.handler = [handler = route.handler, &registry, &model](const HttpRequest &request) {
            checkPassedGuard(headerOf(request, "host"), headerOf(request, "origin"));
            HttpResponse answer = handler(request);
            checkAnswer(answer);
            checkFileRoute(request, answer, registry, model);
            return answer;
        };
        routes.add(std::move(route));
    }
    SocketIoHub hub;
    LocalAddresses local(&loopbackOnlyInterfaces);
    fuzz_session::Rig rig(hub, routes, local);
    fuzz_session::Peer peer;
    peer.data.assign(reinterpret_cast<const char *>(data), size);
    rig.serve(peer, "127.0.0.1");

    // Every answer the peer reads: JSON under a valid status (a switch to WebSocket aside, after which the
    // connection speaks frames).
    const std::vector<bool> heads = headRequestsIn(peer.data);
    std::string_view wire = peer.heard;
    std::size_t index = 0;
    while (!wire.empty()) {
        http::response_parser<http::string_body> parser;
        const bool headRequest = index < heads.size() && heads[index];
        parser.skip(headRequest);
        parser.eager(true);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        const std::size_t used = fuzz_session::feed(parser, wire, ec);
        require(parser.is_done(), "an answer a client cannot read");
        wire.remove_prefix(used);
        const auto status = parser.get().result_int();
        require(validStatus(status), "answer with an invalid HTTP status");
        if (status == 101)
            break;
        if (status == 100)
            continue;
        ++index;
        if (!headRequest && status != 204 && status != 304)
            require(nlohmann::json::accept(parser.get().body()), "answer body is not JSON");
    }
    return 0;
}
