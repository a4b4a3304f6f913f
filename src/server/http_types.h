// The HTTP exchange as the route handlers see it, free of the transport library.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norva::server {

struct HttpRequest
{
    std::string method;      // e.g. "GET"
    std::string path;        // the target without its query
    std::string contentType; // as sent, empty when absent
    std::string body;
    std::string peer; // the remote address, e.g. "127.0.0.1" or "::1"
};

struct HttpResponse
{
    int status = 200;
    std::string body;
    // Used instead of `body` when set: a body kept ready and shared by many answers.
    std::shared_ptr<const std::string> sharedBody;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// {"error": message} with the given status.
HttpResponse jsonError(int status, const std::string &message);

} // namespace norva::server
