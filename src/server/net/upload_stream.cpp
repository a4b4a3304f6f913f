#include "server/net/upload_stream.h"

#include "server/net/body_writer.h"
#include "server/net/memory_budget.h"

#include <algorithm>
#include <vector>

namespace norva::server {

BodyRate::BodyRate(std::uint64_t minimumPerSecond, Milliseconds period, Clock::time_point start)
    : period(period),
      periodMinimum(minimumPerSecond *
                    static_cast<std::uint64_t>(std::max<long long>(
                        std::chrono::duration_cast<std::chrono::seconds>(period).count(), 1))),
      periodStart(start)
{
}

bool BodyRate::arrived(std::uint64_t bytes, Clock::time_point now)
{
    periodBytes += bytes;
    if (now - periodStart < period)
        return true;
    if (periodBytes < periodMinimum)
        return false;
    periodStart = now;
    periodBytes = 0;
    return true;
}

net::awaitable<bool> streamUpload(HttpContext &context, HttpConnection &c, RequestParser &parser, const Route &route,
                                  const HttpRequest &request, bool bodyPending)
{
    const ServerOptions &options = context.options;
    MemoryBudget &budget = context.budget;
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
        co_await drainAndClose(stream);
        co_return false;
    };

    // The buffers are taken from the budget before the upload is claimed: a PUT that must wait takes
    // nothing over from one already writing. A quarter of the budget stays for the relay. Three pieces:
    // the connection's read buffer, and the sink's two (one read into while the other is hashed).
    constexpr std::size_t pieceBytes = 256 * 1024;
    const std::size_t held = bodyPending ? 3 * pieceBytes : 0;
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
            context.work.landing, [&]() -> net::awaitable<HttpResponse> { co_return sink->finish(true); },
            net::use_awaitable);
    };
    if (!bodyPending) {
        const HttpResponse answer = co_await finishOnWorker();
        co_return co_await writeResponse(stream, options.ioTimeout, makeResponse(answer, version, keepAlive));
    }
    if (!co_await sendContinue(stream, head, options.ioTimeout)) {
        sink->finish(false);
        co_return false;
    }
    http::request_parser<http::buffer_body> streaming(std::move(parser));
    buffer.reserve(std::min(pieceBytes, buffer.max_size())); // large reads: the buffer left by the head is small
    streaming.body_limit(route.bodyLimit);
    bool stored = true;
    // However each read is timed, the body as a whole must keep a minimum rate.
    BodyRate rate(options.minimumBodyRate, options.ioTimeout);
    bool tooSlow = false;
    while (!streaming.is_done()) {
        const std::span<char> piece = sink->piece();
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
        if (!rate.arrived(got)) {
            tooSlow = true;
            break;
        }
    }
    if (buffer.capacity() > 16 * 1024)
        buffer.shrink_to_fit();
    if (!stored || ec || tooSlow) {
        if (ec)
            fail(ec, "reading an upload's body");
        else
            developerLog([&](std::ostream &out) { out << (tooSlow ? "an upload came too slowly" : "an upload could not be stored"); });
        // What arrived is kept (an upload resumes from it); the peer hears why, if it still listens.
        HttpResponse last = sink->finish(false);
        if (last.status == 200 && ec == http::error::body_limit)
            last = jsonError(413, "the body is larger than the upload");
        if (last.status == 200 && ec == http::error::buffer_overflow)
            last = framingRefusal(buffer.max_size());
        if (last.status == 200 && tooSlow)
            last = jsonError(408, "the upload came too slowly; it goes on from the bytes the PC holds");
        co_await writeResponse(stream, options.ioTimeout, makeResponse(last, version, false));
        co_await drainAndClose(stream);
        co_return false;
    }
    HttpResponse answer = co_await finishOnWorker();
    if (!co_await writeResponse(stream, options.ioTimeout, makeResponse(answer, version, keepAlive))) {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return false;
    }
    co_return true;
}

} // namespace norva::server
