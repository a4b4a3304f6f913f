// A PUT whose body goes to its route's sink piece by piece as it arrives, never whole in memory, through
// buffers that count in the server's budget, at no less than the server's minimum rate.
#pragma once

#include "server/net/http_connection.h"

#include <chrono>
#include <cstdint>

namespace norva::server {

// The rate a streamed body must keep: at least `minimumPerSecond` bytes over every period (of the I/O
// timeout), so that a trickle of a byte now and then cannot hold an upload and its buffers for ever.
class BodyRate
{
public:
    using Clock = std::chrono::steady_clock;
    BodyRate(std::uint64_t minimumPerSecond, Milliseconds period, Clock::time_point start = Clock::now());
    // `bytes` more arrived at `now`; false once a whole period went by below the minimum.
    bool arrived(std::uint64_t bytes, Clock::time_point now = Clock::now());

private:
    Milliseconds period;
    std::uint64_t periodMinimum;
    Clock::time_point periodStart;
    std::uint64_t periodBytes = 0;
};

// Streams the body of `request` (its head read by `parser`) into `route`'s sink and writes the answer. True
// when the connection goes on to its next request.
net::awaitable<bool> streamUpload(HttpContext &context, HttpConnection &c, RequestParser &parser, const Route &route,
                                  const HttpRequest &request, bool bodyPending);

} // namespace norva::server
