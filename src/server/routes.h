// The HTTP routes table. Each route carries its own access rule, body limit and accepted content type, so
// that a request is judged on its headers before any of its body is read.
#pragma once

#include "server/access_rule.h"
#include "server/http_types.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norva::server {

struct Route
{
    std::string path;
    std::vector<std::string> methods;
    Access access = Access::LoopbackOnly;
    std::size_t bodyLimit = 16 * 1024;
    // When set, a request must declare this media type (parameters such as charset are ignored).
    std::optional<std::string> contentType;
    std::function<HttpResponse(const HttpRequest &)> handler;
    // Heavy work: the handler runs on the server's worker thread, so that the connections' own thread keeps
    // answering everyone else meanwhile.
    bool onWorker = false;
};

class Routes
{
public:
    void add(Route route);

    // The verdict on a request's head: either the route to read the body for, or the answer to give at once.
    struct Admission
    {
        const Route *route = nullptr;
        std::optional<HttpResponse> refusal;
    };
    // `contentLength` is empty for a body of unknown length (chunked).
    Admission admit(const HttpRequest &head, std::optional<std::size_t> contentLength) const;

    HttpResponse handle(const Route &route, const HttpRequest &request) const;

private:
    std::vector<Route> routes;
};

// "application/json; charset=utf-8" -> "application/json", lower-cased.
std::string mediaType(std::string_view contentType);

} // namespace norva::server
