#include "server/net/body_writer.h"

#include "server/net/memory_budget.h"
#include "server/platform/files.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

namespace norva::server {

namespace {

// What every answer's head carries, whatever its body: our name, the answer's type and its own headers.
template <class Body>
void fillHead(http::response<Body> &response, const HttpResponse &answer)
{
    response.set(http::field::server, "norva-server");
    response.set(http::field::content_type, answer.contentType);
    for (const auto &[name, value] : answer.headers)
        response.set(name, value);
}

// One whole answer, head and body; true when it was written and the connection may go on.
template <class Body>
net::awaitable<bool> writeMessage(beast::tcp_stream &stream, Milliseconds timeout, http::response<Body> &response)
{
    stream.expires_after(timeout);
    boost::system::error_code ec;
    co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, ec));
    if (ec)
        fail(ec, "writing an answer");
    co_return !ec && response.keep_alive();
}

// A slice of a file, from `position` on, straight from the file to the socket (where SourceFile::sendsDirectly):
// up to `most` bytes, a few MiB at most, `position` moved past what went out. 0 with no error: the file has
// no more.
net::awaitable<std::size_t> sendFromFile(beast::tcp_stream &stream, const SourceFile &file, std::uint64_t &position,
                                         std::uint64_t most, Milliseconds timeout, boost::system::error_code &ec)
{
    // On a fast link (loopback, a cable) one call could otherwise send tens of MiB while every other
    // download waits for this thread.
    constexpr std::uint64_t sliceBytes = 2 * 1024 * 1024;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(most, sliceBytes));
    auto &socket = stream.socket();
    if (!socket.native_non_blocking()) // a system call each time it is set: once a connection
        socket.native_non_blocking(true, ec);
    // Sends until the socket takes no more (or the piece is out), and only then waits for it.
    std::size_t total = 0;
    while (!ec && total < chunk) {
        const SourceFile::Sent sent =
            file.sendTo(static_cast<std::intptr_t>(socket.native_handle()), position, chunk - total);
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

// While it lives, the socket sends only full segments where files go straight to it: an answer's head and
// the framing between files then leave with the files' bytes, not in segments of their own; the last
// partial one goes when it ends.
class SegmentHold
{
public:
    SegmentHold(beast::tcp_stream &connection, bool hold) : stream(connection), holds(hold && SourceFile::sendsDirectly)
    {
        if (holds)
            SourceFile::holdPartialSegments(socket(), true);
    }
    ~SegmentHold()
    {
        // A body cut short closed the socket already (its number may be another connection's by now).
        if (holds && stream.socket().is_open())
            SourceFile::holdPartialSegments(socket(), false);
    }
    SegmentHold(const SegmentHold &) = delete;
    SegmentHold &operator=(const SegmentHold &) = delete;

private:
    std::intptr_t socket() { return static_cast<std::intptr_t>(stream.socket().native_handle()); }

    beast::tcp_stream &stream;
    bool holds;
};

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
        if (!SourceFile::sendsDirectly)
            co_return co_await sendThroughBuffer(stream, static_cast<std::size_t>(std::min<std::uint64_t>(most, 1u << 30)), ec);
        co_return co_await sendFromFile(stream, *file, position, most, timeout, ec);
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
    if (ec)
        fail(ec, "writing an answer's head");
}

// An answer whose body is shared (a long list kept ready for everyone who asks) is written from where it
// lies, without a copy per request.
net::awaitable<bool> writeShared(beast::tcp_stream &stream, Milliseconds timeout, const HttpResponse &answer,
                                 const body::Shared &shared, unsigned version, bool keepAlive)
{
    const std::shared_ptr<const std::string> body = shared.bytes;
    http::response<http::span_body<const char>> response{static_cast<http::status>(answer.status), version};
    fillHead(response, answer);
    response.body() = beast::span<const char>(body->data(), body->size());
    response.keep_alive(keepAlive);
    response.prepare_payload();
    co_return co_await writeMessage(stream, timeout, response);
}

// A body that cannot go out whole (`left` bytes short, the peer gone or the source dry) ends the connection
// before its announced length, rather than finish a short body that would look complete. False: the
// connection is over.
bool cutShort(beast::tcp_stream &stream, const boost::system::error_code &ec, const char *what, std::uint64_t left)
{
    if (ec)
        fail(ec, what);
    else
        developerLog([&](std::ostream &out) { out << what << ": the body ended " << left << " bytes early"; });
    boost::system::error_code ignored;
    stream.socket().close(ignored);
    return false;
}

// A body streamed from a file through a fixed buffer (the kernel copies it straight from the page cache where
// it can). A file that ends early (it shrank meanwhile) ends the connection: a short body must never look
// complete.
net::awaitable<bool> writeFile(beast::tcp_stream &stream, Milliseconds timeout, const HttpResponse &answer,
                               const body::File &body, unsigned version, bool keepAlive)
{
    const FileSlice &slice = *body.slice;
    boost::system::error_code ec;
    FileReader file;
    if (!answer.headOnly && !file.open(slice.path, slice.offset)) {
        HttpResponse gone = jsonError(404, "no such file is offered now");
        co_return co_await writeResponse(stream, timeout, makeResponse(gone, version, keepAlive));
    }
    const SegmentHold hold(stream, !answer.headOnly);
    co_await writeHead(stream, timeout, answer, version, keepAlive, slice.length, ec);
    if (ec || answer.headOnly)
        co_return !ec && keepAlive;
    std::uint64_t left = slice.length;
    while (left > 0) {
        stream.expires_after(timeout);
        const std::size_t sent = co_await file.sendTo(stream, left, timeout, ec);
        if (answer.progress)
            answer.progress->done += sent;
        if (ec || sent == 0) // the file shrank, or the peer went away
            co_return cutShort(stream, ec, "sending a file", left);
        left -= sent;
        // The other connections' turn before the next slice.
        if (left > 0)
            co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
    }
    co_return keepAlive;
}

// Until the source can go on, without holding the thread: its wake-up ends the wait. The wake-up is posted
// to this connection's executor, whose one thread is the one running this: it runs once the wait below
// has begun, never before it, so none is missed.
net::awaitable<void> untilReady(BodySource &source)
{
    const auto executor = co_await net::this_coro::executor;
    const auto signal = std::make_shared<net::steady_timer>(executor);
    for (;;) {
        const std::weak_ptr<net::steady_timer> waiting = signal;
        const bool ready = source.ready([executor, waiting] {
            net::post(executor, [waiting] {
                if (const auto timer = waiting.lock())
                    timer->cancel();
            });
        });
        if (ready)
            co_return;
        signal->expires_at(net::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await signal->async_wait(net::redirect_error(net::use_awaitable, ignored));
    }
}

// A body made as it goes out (an archive of several files), through buffers of the server's budget: the
// source's two (one sent while the other is checksummed, or one for the framing while the other serves the
// checksums of files sent straight to the socket), or one of our own. A source that cannot finish
// ends the connection before the announced length: the download fails visibly.
constexpr std::size_t streamBuffer = 128 * 1024;
constexpr std::size_t madeBodyHolds = 2 * streamBuffer;

net::awaitable<bool> writeMade(beast::tcp_stream &stream, Milliseconds timeout, const HttpResponse &answer,
                               const body::Made &made, unsigned version, bool keepAlive)
{
    boost::system::error_code ec;
    // Files' bytes go straight from the file where the system can; the framing between them through a buffer.
    const bool direct = SourceFile::sendsDirectly && !answer.headOnly && made.source->takeFileRuns();
    const SegmentHold hold(stream, direct);
    co_await writeHead(stream, timeout, answer, version, keepAlive, made.length, ec);
    if (ec || answer.headOnly)
        co_return !ec && keepAlive;
    std::vector<char> own;
    std::uint64_t left = made.length;
    while (left > 0) {
        std::optional<BodySource::FileRun> run;
        if (direct) {
            co_await untilReady(*made.source);
            run = made.source->fileRun();
        }
        if (run) {
            std::uint64_t at = run->offset;
            stream.expires_after(timeout);
            const std::size_t sent =
                co_await sendFromFile(stream, *run->file, at, std::min(run->length, left), timeout, ec);
            if (answer.progress)
                answer.progress->done += sent;
            if (ec || sent == 0 || !made.source->sentFromFile(sent))
                co_return cutShort(stream, ec, "sending a file of a made body", left);
            left -= sent;
            // The other connections' turn before the next slice.
            co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
            continue;
        }
        std::span<char> buffer = made.source->piece();
        if (buffer.empty()) {
            if (own.empty())
                own.resize(streamBuffer);
            buffer = own;
        }
        std::size_t got = 0;
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        const bool ok = made.source->read(buffer.data(), room, got);
        if (ok && got > 0) {
            stream.expires_after(timeout);
            co_await net::async_write(stream, net::buffer(buffer.data(), got), net::redirect_error(net::use_awaitable, ec));
            if (answer.progress)
                answer.progress->done += got;
        }
        if (!ok || got == 0 || ec)
            co_return cutShort(stream, ec, "writing a made body", left);
        left -= got;
    }
    co_return keepAlive;
}

} // namespace

AnswerBody bodyOf(const HttpResponse &answer, bool headRequest)
{
    if (answer.stream)
        return body::Made{answer.stream.get(), answer.streamLength};
    if (answer.file)
        return body::File{&*answer.file};
    if (answer.sharedBody && !headRequest)
        return body::Shared{answer.sharedBody};
    return body::Held{};
}

Response makeResponse(const HttpResponse &answer, unsigned version, bool keepAlive, bool headRequest)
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

net::awaitable<bool> writeResponse(beast::tcp_stream &stream, Milliseconds timeout, Response response)
{
    co_return co_await writeMessage(stream, timeout, response);
}

net::awaitable<bool> writeAnswer(beast::tcp_stream &stream, Milliseconds timeout, HttpResponse &answer,
                                 unsigned version, bool keepAlive, bool headRequest, MemoryBudget &budget)
{
    AnswerBody body = bodyOf(answer, headRequest);
    // A made body's buffers come from the budget; a quarter of it stays for the relay.
    const bool buffered = std::holds_alternative<body::Made>(body) && !answer.headOnly;
    if (buffered && !budget.take(madeBodyHolds, 0.75)) {
        answer = jsonError(503, "the PC is busy with other transfers; try again in a moment");
        body = body::Held{};
    }
    struct GiveBack
    {
        MemoryBudget &budget;
        std::size_t bytes;
        ~GiveBack() { budget.give(bytes); }
    } giveBack{budget, std::holds_alternative<body::Made>(body) && !answer.headOnly ? madeBodyHolds : 0};
    bool written = false;
    if (const auto *made = std::get_if<body::Made>(&body))
        written = co_await writeMade(stream, timeout, answer, *made, version, keepAlive);
    else if (const auto *file = std::get_if<body::File>(&body))
        written = co_await writeFile(stream, timeout, answer, *file, version, keepAlive);
    else if (const auto *shared = std::get_if<body::Shared>(&body))
        written = co_await writeShared(stream, timeout, answer, *shared, version, keepAlive);
    else
        written = co_await writeResponse(stream, timeout, makeResponse(answer, version, keepAlive, headRequest));
    if (!written) {
        boost::system::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    co_return written;
}

net::awaitable<void> drainAndClose(beast::tcp_stream &stream)
{
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    char sink[16384];
    while (!ec)
        co_await stream.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
    stream.socket().close(ec);
}

HttpResponse framingRefusal(std::size_t limit)
{
    return jsonError(400, "a chunk-size line or trailer longer than " + std::to_string(limit) + " bytes");
}

net::awaitable<bool> sendContinue(beast::tcp_stream &stream, const HttpHead &head, Milliseconds timeout)
{
    if (!beast::iequals(head[http::field::expect], "100-continue"))
        co_return true;
    http::response<http::empty_body> proceed{http::status::continue_, head.version()};
    stream.expires_after(timeout);
    boost::system::error_code ec;
    co_await http::async_write(stream, proceed, net::redirect_error(net::use_awaitable, ec));
    if (ec)
        fail(ec, "answering 100-continue");
    co_return !ec;
}

bool beginsHeadRequest(const beast::flat_buffer &buffer)
{
    const auto data = buffer.cdata();
    return std::string_view(static_cast<const char *>(data.data()), data.size()).starts_with("HEAD ");
}

} // namespace norva::server
