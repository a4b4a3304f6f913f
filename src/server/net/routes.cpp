/*
 * Matches a request head against the table and yields either a route or a finished refusal, so a
 * request can be turned away on its head alone. Once the body is there, the handler runs through
 * handle(), which turns a thrown std::exception into a 500. The route admit() returns points into
 * the table's vector, so adding a route afterwards may leave it dangling.
 */
#include "server/net/routes.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace norva::server {

HttpResponse jsonError(int status, const std::string &message)
{
    // The message may quote the peer's own bytes, which need not be UTF-8.
    return jsonAnswer(nlohmann::json{{"error", message}}, status);
}

HttpResponse jsonAnswer(const nlohmann::json &value, int status)
{
    HttpResponse response;
    response.status = status;
    response.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

std::string mediaType(std::string_view contentType)
{
    // Without a semicolon find() gives npos and the whole value is kept; " Text/HTML ; charset=x"
    // becomes "text/html".
    const auto semicolon = contentType.find(';');
    std::string_view type = contentType.substr(0, semicolon);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    return asciiLower(std::string(type));
}

void Routes::add(Route route)
{
    routes.push_back(std::move(route));
}

Routes::Admission Routes::admit(const HttpRequest &head, std::optional<std::size_t> contentLength) const
{
    // The first match wins, so an earlier prefix route hides later ones. A prefix needs something
    // after it: "/a/" matches "/a/b" but not "/a/" itself.
    const auto found = std::find_if(routes.begin(), routes.end(), [&](const Route &route) {
        return route.prefix ? head.path.rfind(route.path, 0) == 0 && head.path.size() > route.path.size()
                            : route.path == head.path;
    });
    if (found == routes.end())
        return {nullptr, jsonError(404, "not found: " + head.path)};
    const Route &route = *found;
    // Only a paired route asked for by another device goes to the admission judge; a loopback peer
    // is left to the plain access rule below.
    if (route.access == Access::Paired && !isLoopbackAddress(head.peer)) {
        if (auto refusal = admission().refuseRequest(head))
            return {nullptr, std::move(*refusal)};
    } else if (!isAllowed(route.access, head.peer)) {
        return {nullptr, jsonError(403, "this route serves only programs on this computer")};
    }
    if (std::find(route.methods.begin(), route.methods.end(), head.method) == route.methods.end()) {
        std::string allow;
        for (const auto &method : route.methods)
            allow += (allow.empty() ? "" : ", ") + method;
        HttpResponse refusal = jsonError(405, "method " + head.method + " not allowed on " + route.path);
        refusal.headers.emplace_back("Allow", allow);
        return {nullptr, std::move(refusal)};
    }
    if (route.contentType && mediaType(head.contentType) != *route.contentType)
        return {nullptr, jsonError(415, "expected Content-Type " + *route.contentType)};
    // A length equal to the limit passes. A chunked body has no length to judge, so it gets
    // through here whatever its size.
    if (const std::size_t limit = route.bodyLimitFor(head.method); contentLength && *contentLength > limit)
        return {nullptr, jsonError(413, "request body larger than " + std::to_string(limit) + " bytes")};
    return {&route, std::nullopt};
}

HttpResponse Routes::handle(const Route &route, const HttpRequest &request) const
{
    try {
        return route.handler(request);
    } catch (const std::exception &e) {
        return jsonError(500, e.what());
    }
}

} // namespace norva::server
