// The HTTP routes table. Each route carries its own access rule, body limit and accepted content type, so
// that a request is judged on its headers before any of its body is read.
#pragma once

#include "server/net/access_rule.h"
#include "server/net/device_admission.h"
#include "server/net/http_types.h"

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norva::server {

// Where a streamed request body goes, piece by piece, as it arrives (an upload to disk).
class BodySink
{
public:
    virtual ~BodySink() = default;
    // Where the next bytes are read to; valid until the next call. A sink that keeps its own pieces takes
    // what is read into them without a copy.
    virtual std::span<char> piece()
    {
        if (ownPiece.empty())
            ownPiece.resize(256 * 1024);
        return ownPiece;
    }
    // False when the piece cannot be stored: the request ends with the answer of finish(false).
    virtual bool write(const char *data, std::size_t size) = 0;
    // The body ended (`complete`) or the request is abandoned; the answer to give, if the peer still listens.
    virtual HttpResponse finish(bool complete) = 0;

private:
    std::vector<char> ownPiece;
};

struct Route
{
    std::string path; // with `prefix`, every path that starts with it
    std::vector<std::string> methods;
    Access access = Access::LoopbackOnly;
    std::size_t bodyLimit = 16 * 1024;
    // When set, a request must declare this media type (parameters such as charset are ignored).
    std::optional<std::string> contentType;
    std::function<HttpResponse(const HttpRequest &)> handler;
    // Heavy work: the handler runs on one of the server's worker threads, so that the connections' own
    // thread keeps answering everyone else meanwhile. Handlers may run at the same time on several.
    bool onWorker = false;
    // Work that may take long (a look at the disk for every offered file, a registration of millions):
    // on workers of its own, so that short work (planning one download) never waits behind it.
    bool lengthy = false;
    bool prefix = false;
    // Set for routes whose PUT body is streamed rather than held: returns the sink, or sets the refusal.
    // Other methods of such a route are answered by `handler`, with at most a small body held.
    std::function<std::unique_ptr<BodySink>(const HttpRequest &, HttpResponse &refusal)> openSink = nullptr;

    bool streams(std::string_view method) const { return openSink && method == "PUT"; }
    // The largest body a request with `method` may bring: a streamed route's limit is for the bodies it
    // streams, and anything else sent to it is small.
    std::size_t bodyLimitFor(std::string_view method) const
    {
        return openSink && !streams(method) ? std::min<std::size_t>(bodyLimit, 16 * 1024) : bodyLimit;
    }
};

class Routes
{
public:
    void add(Route route);
    // Who among the devices may in, on the routes that need pairing (and at the Socket.IO doors). Unset,
    // every device is refused. Lives as long as the routes.
    void setAdmission(DeviceAdmission &judge) { admissionOf = &judge; }
    DeviceAdmission &admission() const { return *admissionOf; }

    // The verdict on a request's head: either the route to read the body for, or the answer to give at once.
    struct Admission
    {
        const Route *route = nullptr;
        std::optional<HttpResponse> refusal;
    };
    // `contentLength` is empty for a body of unknown length (chunked).
    Admission admit(const HttpRequest &head, std::optional<std::size_t> contentLength) const;

    HttpResponse handle(const Route &route, const HttpRequest &request) const;
    // Every route, in the order they are matched.
    const std::vector<Route> &all() const { return routes; }

private:
    std::vector<Route> routes;
    DeviceAdmission *admissionOf = &noDevices;
    static inline NoDevices noDevices;
};

// A JSON value as the answer, with the given status (invalid UTF-8 in it replaced, never thrown on).
HttpResponse jsonAnswer(const nlohmann::json &value, int status = 200);

// "application/json; charset=utf-8" -> "application/json", lower-cased.
std::string mediaType(std::string_view contentType);

} // namespace norva::server
