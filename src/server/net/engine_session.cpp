// One Engine.IO v4 connection on the WebSocket transport, as the protocol goes: the open packet, the
// server-driven heartbeat, the namespace-connect deadline, the closing handshake, and the hand-off of
// Socket.IO packets to the hub. What the session is owed and writes is engine_frames.cpp's.
#include "server/net/engine_session_parts.h"

#include "protocol/json_scan.h"
#include "server/platform/memory_release.h"

#include <array>
#include <iostream>

namespace norva::server {

using namespace engine_limits;
namespace eio = protocol::eio;

// The parameter lives in the coroutine's frame, which keeps the session alive for as long as
// serve() runs.
net::awaitable<void> EngineSession::run(std::shared_ptr<EngineSession> self, std::string leftover)
{
    co_await self->serve(std::move(leftover));
}

// Order matters: the callbacks are set before the hub gets them, the open packet is queued before
// any input is handled, and the read loop then runs until the connection ends.
net::awaitable<void> EngineSession::serve(std::string leftover)
{
    auto self = shared_from_this();
    who.send = [weak = weak_from_this()](Frame frame) {
        if (auto session = weak.lock())
            session->send(std::move(frame));
    };
    who.close = [weak = weak_from_this()] {
        if (auto session = weak.lock())
            session->close(ws::NormalClosure);
    };
    slot->waitingForRequest = false;
    // The session holds the slot, so a shared pointer captured here would make a cycle and neither
    // would be freed.
    slot->close = [weak = weak_from_this()] {
        if (auto session = weak.lock())
            session->abort();
    };
    // After this move the strings and callbacks of `who` must not be relied on; `loopback`, a
    // plain bool, keeps its value and connectDeadline() still reads it.
    id = hub.attach(std::move(who));
    send(makeFrame(eio::openPacket(randomId(), engine.pingInterval.count(), engine.pingTimeout.count(),
                                   engine.maxPayload)));

    const auto executor = socket.get_executor();
    // Set before the heartbeat starts, since its first wait reads it.
    nextPing = Clock::now() + engine.pingInterval;
    net::co_spawn(executor, heartbeatLoop(self), reportDrop("Socket.IO heartbeat"));
    net::co_spawn(executor, connectDeadline(self), reportDrop("Socket.IO connect deadline"));

    // These bytes were taken off the socket with the request, so the read loop would never see
    // them.
    if (!leftover.empty()) {
        reader.feed(leftover);
        countReader();
        handleInput();
    }
    co_await readLoop();
    end();
}

net::awaitable<void> EngineSession::readLoop()
{
    std::array<char, 4096> sink;
    while (!ended) {
        boost::system::error_code ec;
        std::size_t room = 0;
        // After our close, what the peer still sends is read only to let the closing handshake finish.
        char *into = closing ? sink.data() : reader.prepare(room);
        if (closing)
            room = sink.size();
        const std::size_t got = co_await socket.async_read_some(net::buffer(into, room),
                                                                net::redirect_error(net::use_awaitable, ec));
        if (ec)
            co_return; // the peer closed, or the connection was torn down
        // close() may have run while the read was pending; bytes that landed in the reader's
        // buffer are then dropped without being committed.
        if (closing)
            continue;
        reader.commit(got);
        // Counted once for what arrived and again after handling, when the reader may hold less.
        // The first count can end this session through checkPools().
        countReader();
        if (ended)
            co_return;
        handleInput();
        countReader();
    }
}

// One read may bring several frames, or only part of one, so this loops until the reader has no
// complete event. Handlers can close or end the session, hence the test on each turn.
void EngineSession::handleInput()
{
    while (!ended && !closing) {
        const ws::Event event = reader.next();
        switch (event.kind) {
        case ws::Event::Kind::None:
            return;
        case ws::Event::Kind::Text:
            onFrame(event.payload);
            break;
        case ws::Event::Kind::Binary:
            close(ws::NormalClosure); // binary attachments are not supported
            return;
        case ws::Event::Kind::Ping:
            send({std::make_shared<const std::string>(ws::encodeFrame(ws::Opcode::Pong, event.payload)),
                  false});
            break;
        case ws::Event::Kind::Pong:
            break;
        case ws::Event::Kind::Close:
            // Echo the peer's code, as the closing handshake asks; a code no endpoint may send is an error.
            close(event.code == 1005 ? std::uint16_t(0)
                  : ws::isValidCloseCode(event.code) ? event.code
                                                     : std::uint16_t(ws::ProtocolError));
            return;
        case ws::Event::Kind::Failure:
            close(event.code);
            return;
        }
    }
}

void EngineSession::onFrame(std::string_view frame)
{
    const auto type = eio::typeOf(frame);
    if (!type) {
        close(ws::NormalClosure);
        return;
    }
    // With a 20 s timeout and a ping at 0 s, a message at 15 s moves the deadline to 35 s; another
    // at 30 s changes nothing. Cancelling the timer only wakes heartbeatLoop() to read the new
    // deadline.
    if (awaitingPong && *type != eio::PacketType::Pong && !refreshedWhileAwaiting) {
        // The peer is evidently alive: give it a fresh pong deadline once.
        refreshedWhileAwaiting = true;
        pongDeadline = Clock::now() + engine.pingTimeout;
        heartbeat.cancel();
    }
    switch (*type) {
    case eio::PacketType::Pong:
        // A pong that arrives before the ping's last byte has gone out is ignored, and the
        // deadline stands.
        if (awaitingPong && pingSent) {
            awaitingPong = false;
            pingSent = false;
            nextPing = Clock::now() + engine.pingInterval;
            heartbeat.cancel();
        }
        return;
    case eio::PacketType::Message:
        // The hub gets the packet without its type character. The message may be the one that
        // joins a namespace, so the state is checked afterwards; if a reply queued meanwhile has
        // already noted it, the second call does nothing.
        hub.onMessage(id, frame.substr(1));
        noteJoined();
        return;
    case eio::PacketType::Close:
    case eio::PacketType::Ping: // in protocol 4 only the server pings
        close(ws::NormalClosure);
        return;
    default:
        return; // open, upgrade and noop mean nothing here
    }
}

// Takes effect once. The reader's charge moves from the unjoined pool to the budget as a whole, so
// giveReader() later takes it from the right place.
void EngineSession::noteJoined()
{
    if (joined || ended || !hub.hasNamespace(id))
        return;
    sessions.unjoinedHeld -= std::min(readerCounted, sessions.unjoinedHeld);
    joined = true;
    sessions.budget.add(readerCounted);
    slot->proven = true;
    reader.setMaxMessageSize(engine.maxPayload);
}

// Code 0 sends a close frame without a code, the answer to a peer whose own had none (seen as
// 1005). The frame is queued before `closing` is set, and later calls return at once.
void EngineSession::close(std::uint16_t code)
{
    if (ended || closing)
        return;
    queueFrame(std::make_shared<const std::string>(code == 0 ? ws::encodeFrame(ws::Opcode::Close, {})
                                                             : ws::encodeClose(code)),
               false);
    closing = true;
    // Wakes connectDeadline(), which sees the cancellation and finishes; the same timer then
    // limits how long the peer may take to close.
    deadline.cancel();
    deadline.expires_after(options.handshakeTimeout);
    deadline.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (auto session = weak.lock(); session && !ec)
            session->abort();
    });
}

void EngineSession::end()
{
    if (ended)
        return;
    // Set first, so that a send or close arriving from the hub while it detaches returns at once.
    ended = true;
    hub.detach(id);
    // Measured before the queue is released, which lowers `owed`.
    const bool large = owed >= backlogBytes || reader.heldBytes() >= backlogBytes;
    // Only waiting frames are released: a write under way may still read the in-flight ones.
    // Clearing the queue keeps the destructor from releasing these again.
    for (const Queued &frame : queue)
        releaseFrame(frame);
    queue.clear();
    latestText.reset();
    heartbeat.cancel();
    deadline.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
    slot->close = nullptr;
    if (large)
        releaseFreedMemory();
}

// One timer serves two waits in turn: until the next ping is due, then until its pong is overdue.
// The due time is worked out afresh on each pass, so others change a deadline and cancel the timer
// to have it noticed.
net::awaitable<void> EngineSession::heartbeatLoop(std::shared_ptr<EngineSession> self)
{
    auto &s = *self;
    while (!s.ended) {
        const auto due = s.awaitingPong ? s.pongDeadline : s.nextPing;
        s.heartbeat.expires_at(due);
        boost::system::error_code ec;
        // The error is deliberately not examined: a cancelled wait is just an early wake-up, and
        // the clock decides below.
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
            s.pingSent = false;
            s.refreshedWhileAwaiting = false;
            s.pongDeadline = now + s.engine.pingTimeout;
            // Noted before sending: the ping is never a latest-only frame, so it takes exactly
            // this number when queued, and startWrite() recognises it by that.
            s.pingSequence = s.nextSequence;
            s.send(makeFrame(eio::encode({eio::PacketType::Ping, {}})));
        }
    }
}

// Joining does not stop the timer; the hub is asked once, when time is up. For an unproven device
// the shorter limit wins: 45 s and 10 s give 10 s.
net::awaitable<void> EngineSession::connectDeadline(std::shared_ptr<EngineSession> self)
{
    auto &s = *self;
    // Another device has only a short while to show the pairing token by joining.
    s.deadline.expires_after(s.who.loopback || s.slot->proven
                                 ? s.engine.connectTimeout
                                 : std::min(s.engine.connectTimeout, s.options.joinDeadline));
    boost::system::error_code ec;
    co_await s.deadline.async_wait(net::redirect_error(net::use_awaitable, ec));
    // An error here means close() or end() cancelled the wait.
    if (!ec && !s.ended && !s.closing && !s.hub.hasNamespace(s.id))
        s.close(ws::NormalClosure);
}

// Lets the library do the opening handshake only, then takes the bare socket from it and hands it
// to a session that does its own framing.
net::awaitable<void> acceptEngineSession(EngineSessions &sessions, beast::tcp_stream stream, HttpHead request,
                                         std::string leftover, ConnectionSlot slot, EngineLink who)
{
    websocket::stream<beast::tcp_stream> handshake(std::move(stream));
    // Refers to a local object, so it must be unset as soon as the handshake is over; serve()
    // installs the session's own.
    slot->close = [&handshake] {
        boost::system::error_code ignored;
        handshake.next_layer().socket().close(ignored);
    };
    // Only the handshake is timed here. Idle timeout and library pings are off, as heartbeatLoop()
    // watches the peer afterwards.
    handshake.set_option(websocket::stream_base::timeout{sessions.options.handshakeTimeout,
                                                         websocket::stream_base::none(), false});
    // Our name on the answer, and a refused upgrade answered in JSON like every other refusal.
    handshake.set_option(websocket::stream_base::decorator([](websocket::response_type &answer) {
        answer.set(http::field::server, "norva-server");
        if (answer.result() == http::status::switching_protocols)
            return;
        // The body holds the library's reason as plain text; it is quoted into JSON, and the
        // payload headers are then recomputed for the new length.
        answer.set(http::field::content_type, "application/json");
        answer.body() = "{\"error\":" + protocol::json::quote("WebSocket handshake refused: " + answer.body()) + "}";
        answer.prepare_payload();
    }));
    boost::system::error_code ec;
    co_await handshake.async_accept(request, net::redirect_error(net::use_awaitable, ec));
    slot->close = nullptr;
    if (ec) {
        fail(ec, "the WebSocket handshake");
        co_return;
    }
    tcp::socket socket = handshake.next_layer().release_socket();
    auto session = std::make_shared<EngineSession>(std::move(socket), sessions, std::move(slot), std::move(who));
    co_await EngineSession::run(std::move(session), std::move(leftover));
}

} // namespace norva::server
