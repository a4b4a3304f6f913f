// One Engine.IO v4 connection on the WebSocket transport: the open packet, the server-driven heartbeat, the
// namespace-connect deadline, a bounded send queue, and the hand-off of Socket.IO packets to the hub.
#include "server/beast_common.h"

#include "protocol/packets.h"

#include <array>
#include <deque>
#include <memory>

namespace norva::server {

namespace eio = protocol::eio;

namespace {

using Clock = std::chrono::steady_clock;

// The TCP stream under a WebSocket session, with two changes. While `holding`, whatever the WebSocket layer
// writes is kept in memory and later goes out in one system call: a burst of relayed texts then costs the
// server one write and the peer a few reads, instead of one of each per frame. And its own teardown
// replaces Beast 1.74's, which stops draining the peer's data after one read and so resets connections whose
// peer is still sending: a client whose frame was too big would see a reset instead of the close code 1009.
class EngineStream : public beast::tcp_stream
{
public:
    explicit EngineStream(beast::tcp_stream &&stream) : beast::tcp_stream(std::move(stream)) {}

    bool holding = false;

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence &buffers, WriteHandler &&handler)
    {
        if (!holding)
            return beast::tcp_stream::async_write_some(buffers, std::forward<WriteHandler>(handler));
        return net::async_initiate<WriteHandler, void(beast::error_code, std::size_t)>(
            [this](auto completion, const ConstBufferSequence &data) {
                const std::size_t size = net::buffer_size(data);
                const std::size_t at = held.size();
                held.resize(at + size);
                net::buffer_copy(net::buffer(held.data() + at, size), data);
                const auto executor = net::get_associated_executor(completion, get_executor());
                net::post(executor,
                          beast::bind_front_handler(std::move(completion), beast::error_code(), size));
            },
            handler, buffers);
    }

    // Sends what was held and stops holding. Anything the WebSocket layer writes meanwhile (say, a pong) is
    // held too and follows in order, so no bytes ever interleave.
    net::awaitable<beast::error_code> release()
    {
        beast::error_code ec;
        std::string sending;
        while (!held.empty() && !ec) {
            sending.clear();
            std::swap(sending, held);
            co_await net::async_write(static_cast<beast::tcp_stream &>(*this), net::buffer(sending),
                                      net::redirect_error(net::use_awaitable, ec));
        }
        holding = false;
        co_return ec;
    }

private:
    std::string held;
};

// Half-closes, then reads until the peer closes too (or a short while has passed), then closes.
struct TeardownOp
{
    EngineStream &stream;
    beast::role_type role;
    std::unique_ptr<std::array<char, 16384>> buffer = std::make_unique<std::array<char, 16384>>();
    bool started = false;

    template <class Self> void operator()(Self &self, beast::error_code ec = {}, std::size_t = 0)
    {
        if (!started) {
            started = true;
            if (role == beast::role_type::server)
                stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            stream.expires_after(std::chrono::seconds(5));
        } else if (ec) {
            beast::error_code ignored;
            stream.socket().close(ignored);
            self.complete(ec == net::error::eof || ec == beast::error::timeout ? beast::error_code() : ec);
            return;
        }
        stream.async_read_some(net::buffer(*buffer), std::move(self));
    }
};

template <class TeardownHandler>
auto async_teardown(beast::role_type role, EngineStream &stream, TeardownHandler &&handler)
{
    return net::async_compose<TeardownHandler, void(beast::error_code)>(TeardownOp{stream, role}, handler,
                                                                        stream);
}

class EngineSession : public std::enable_shared_from_this<EngineSession>
{
public:
    EngineSession(beast::tcp_stream &&stream, const ServerOptions &options, SocketIoHub &hub)
        : ws(EngineStream(std::move(stream))), options(options), engine(options.engine), hub(hub),
          wake(ws.get_executor()), heartbeat(ws.get_executor()), deadline(ws.get_executor())
    {
    }

    net::any_io_executor executor() { return ws.get_executor(); }

    static net::awaitable<void> run(std::shared_ptr<EngineSession> self, HttpHead request)
    {
        co_await self->serve(std::move(request));
    }

private:
    websocket::stream<EngineStream> ws;
    const ServerOptions &options;
    const EngineOptions &engine;
    SocketIoHub &hub;
    ConnectionId id = 0;

    std::deque<Frame> queue;
    std::size_t queuedBytes = 0;
    net::steady_timer wake;      // wakes the writer when the queue gains a frame or a close is requested
    net::steady_timer heartbeat; // next ping, or the pong deadline
    net::steady_timer deadline;  // namespace-connect deadline, then the closing-handshake deadline
    bool closing = false;        // a close was requested: the writer drains the queue, then closes
    bool ended = false;

    bool awaitingPong = false;
    bool refreshedWhileAwaiting = false;
    Clock::time_point nextPing;
    Clock::time_point pongDeadline;

    net::awaitable<void> serve(HttpHead request)
    {
        auto self = shared_from_this();
        boost::system::error_code ec;
        ws.set_option(
            websocket::stream_base::timeout{options.handshakeTimeout, websocket::stream_base::none(), false});
        ws.read_message_max(engine.maxPayload);
        ws.auto_fragment(false);
        co_await ws.async_accept(request, net::redirect_error(net::use_awaitable, ec));
        if (ec)
            co_return;

        std::weak_ptr<EngineSession> weak = self;
        id = hub.attach({[weak](Frame frame) {
                             if (auto session = weak.lock())
                                 session->send(std::move(frame));
                         },
                         [weak] {
                             if (auto session = weak.lock())
                                 session->close();
                         }});
        send(std::make_shared<const std::string>(openPacket()));

        const auto executor = ws.get_executor();
        net::co_spawn(executor, writeLoop(self), net::detached);
        nextPing = Clock::now() + engine.pingInterval;
        net::co_spawn(executor, heartbeatLoop(self), net::detached);
        net::co_spawn(executor, connectDeadline(self), net::detached);

        co_await readLoop();
        end();
    }

    std::string openPacket() const
    {
        return "0{\"sid\":\"" + randomId() +
               "\",\"upgrades\":[],\"pingInterval\":" + std::to_string(engine.pingInterval.count()) +
               ",\"pingTimeout\":" + std::to_string(engine.pingTimeout.count()) +
               ",\"maxPayload\":" + std::to_string(engine.maxPayload) + "}";
    }

    net::awaitable<void> readLoop()
    {
        beast::flat_buffer buffer;
        while (true) {
            boost::system::error_code ec;
            co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
            if (ec)
                co_return; // closed by the peer, too big a frame (answered with 1009), or torn down
            if (ws.got_text()) {
                const auto data = buffer.cdata();
                onFrame(std::string_view(static_cast<const char *>(data.data()), data.size()));
            } else {
                close(); // binary attachments are not supported
            }
            buffer.consume(buffer.size());
        }
    }

    void onFrame(std::string_view frame)
    {
        if (ended || closing)
            return;
        const auto decoded = eio::decode(frame);
        if (std::holds_alternative<protocol::DecodeError>(decoded)) {
            close();
            return;
        }
        const auto &packet = std::get<eio::Packet>(decoded);
        if (awaitingPong && packet.type != eio::PacketType::Pong && !refreshedWhileAwaiting) {
            // The peer is evidently alive: give it a fresh pong deadline once.
            refreshedWhileAwaiting = true;
            pongDeadline = Clock::now() + engine.pingTimeout;
            heartbeat.cancel();
        }
        switch (packet.type) {
        case eio::PacketType::Pong:
            if (awaitingPong) {
                awaitingPong = false;
                nextPing = Clock::now() + engine.pingInterval;
                heartbeat.cancel();
            }
            return;
        case eio::PacketType::Message:
            hub.onMessage(id, packet.data);
            return;
        case eio::PacketType::Close:
            close();
            return;
        case eio::PacketType::Ping:
            close();
            return; // in protocol 4 only the server pings
        default:
            return; // open, upgrade and noop mean nothing here
        }
    }

    void send(Frame frame)
    {
        if (ended || closing)
            return;
        queuedBytes += frame->size();
        if (queuedBytes > engine.maxQueuedBytes) {
            abort(); // the peer does not read what it is sent
            return;
        }
        queue.push_back(std::move(frame));
        wake.cancel();
    }

    // Ends the session politely: queued frames go out, then the WebSocket closing handshake.
    void close()
    {
        if (ended || closing)
            return;
        closing = true;
        wake.cancel();
        deadline.expires_after(options.handshakeTimeout);
        deadline.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            if (auto session = weak.lock(); session && !ec)
                session->abort();
        });
    }

    // Ends the session at once by closing the TCP connection.
    void abort()
    {
        if (ended)
            return;
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
        end();
    }

    void end()
    {
        if (ended)
            return;
        ended = true;
        hub.detach(id);
        queue.clear();
        wake.cancel();
        heartbeat.cancel();
        deadline.cancel();
    }

    static constexpr std::size_t maxBatchBytes = 256 * 1024;

    static net::awaitable<void> writeLoop(std::shared_ptr<EngineSession> self)
    {
        auto &s = *self;
        while (!s.ended) {
            boost::system::error_code ec;
            if (s.queue.empty()) {
                if (s.closing) {
                    co_await s.ws.async_close(websocket::close_code::normal,
                                              net::redirect_error(net::use_awaitable, ec));
                    s.abort();
                    co_return;
                }
                s.wake.expires_at(Clock::time_point::max());
                co_await s.wake.async_wait(net::redirect_error(net::use_awaitable, ec));
                continue;
            }
            // Everything queued by now goes out together.
            auto &stream = s.ws.next_layer();
            stream.holding = s.queue.size() > 1;
            std::size_t batchBytes = 0;
            do {
                const Frame frame = s.queue.front();
                s.ws.text(true);
                co_await s.ws.async_write(net::buffer(*frame), net::redirect_error(net::use_awaitable, ec));
                if (ec || s.ended) {
                    s.abort();
                    co_return;
                }
                s.queue.pop_front();
                s.queuedBytes -= frame->size();
                batchBytes += frame->size();
            } while (stream.holding && !s.queue.empty() && batchBytes < maxBatchBytes);
            if (stream.holding) {
                ec = co_await stream.release();
                if (ec || s.ended) {
                    s.abort();
                    co_return;
                }
            }
        }
    }

    static net::awaitable<void> heartbeatLoop(std::shared_ptr<EngineSession> self)
    {
        auto &s = *self;
        while (!s.ended) {
            const auto due = s.awaitingPong ? s.pongDeadline : s.nextPing;
            s.heartbeat.expires_at(due);
            boost::system::error_code ec;
            co_await s.heartbeat.async_wait(net::redirect_error(net::use_awaitable, ec));
            if (s.ended || s.closing)
                co_return;
            // The timer may have fired just before a reschedule: act only on a deadline really reached.
            const auto now = Clock::now();
            if (s.awaitingPong) {
                if (now >= s.pongDeadline) {
                    s.abort(); // no pong within pingTimeout
                    co_return;
                }
            } else if (now >= s.nextPing) {
                s.awaitingPong = true;
                s.refreshedWhileAwaiting = false;
                s.pongDeadline = now + s.engine.pingTimeout;
                s.send(std::make_shared<const std::string>("2"));
            }
        }
    }

    static net::awaitable<void> connectDeadline(std::shared_ptr<EngineSession> self)
    {
        auto &s = *self;
        s.deadline.expires_after(s.engine.connectTimeout);
        boost::system::error_code ec;
        co_await s.deadline.async_wait(net::redirect_error(net::use_awaitable, ec));
        if (!ec && !s.ended && !s.closing && !s.hub.hasNamespace(s.id))
            s.close();
    }
};

} // namespace

void startEngineSession(beast::tcp_stream stream, HttpHead request, const ServerOptions &options,
                        SocketIoHub &hub)
{
    auto session = std::make_shared<EngineSession>(std::move(stream), options, hub);
    const auto executor = session->executor();
    net::co_spawn(executor, EngineSession::run(std::move(session), std::move(request)), net::detached);
}

} // namespace norva::server
