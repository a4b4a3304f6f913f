// One Engine.IO v4 connection on the WebSocket transport: the open packet, the server-driven heartbeat, the
// namespace-connect deadline, and the hand-off of Socket.IO packets to the hub.
//
// After the opening handshake the connection is framed here rather than by the transport library: every
// frame the server sends is built once for all its receivers, each connection writes whatever it owes in one
// gathered write, and the memory a connection is owed counts against its own cap and the server's.
#include "server/net/engine_session.h"

#include "protocol/packets.h"
#include "server/net/memory_budget.h"
#include "server/platform/memory_release.h"
#include "server/net/websocket_frames.h"

#include <array>
#include <deque>
#include <iostream>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace norva::server {

namespace eio = protocol::eio;

namespace {

using Clock = std::chrono::steady_clock;

// What one queued frame costs besides its bytes: the queue slot, the shared owner's control block, the
// string and the allocator's own headers. Counted per receiver; the bytes of a frame shared by many receivers
// are in memory once, and count once in the server's budget.
constexpr std::size_t queuedFrameOverhead = 160;
// What a connection that has not joined a namespace may be owed (its open packet, pings, pongs to its
// pings): beyond it the connection goes. Such connections count in a pool of their own, never in the budget
// that paired transfers and the relay draw on.
constexpr std::size_t unjoinedOwedLimit = 64 * 1024;
// A peer that owes this much is behind: a newer shared text replaces the one it still waits for.
constexpr std::size_t backlogBytes = 1024 * 1024;
// At most this much goes into one write.
constexpr std::size_t maxWriteBytes = 1024 * 1024;
// Frames up to this size are copied into one contiguous write buffer; larger ones are written in place.
constexpr std::size_t copyFrameBytes = 4096;
// The largest message a device may send before it has joined a namespace.
constexpr std::size_t unjoinedMessageLimit = 4096;

class EngineSession;

} // namespace

// Every Engine.IO session of the server: the memory they are owed in all, and the sessions whose frames wait
// for the next flush. Lives on the server's one I/O thread.
class EngineSessions
{
public:
    EngineSessions(net::io_context &io, const ServerOptions &options, SocketIoHub &hub, MemoryBudget &budget)
        : io(io), options(options), hub(hub), budget(budget)
    {
    }

    net::io_context &io;
    const ServerOptions &options;
    SocketIoHub &hub;
    // Shared with the rest of the server: what sessions are owed and what their readers hold counts in it.
    MemoryBudget &budget;

    std::unordered_set<EngineSession *> live;
    std::size_t totalOwed = 0;

    // How many joined sessions hold each shared frame: its bytes count in the budget while any does.
    std::unordered_map<const std::string *, std::size_t> frameHolders;
    // What the sessions that have not joined a namespace hold in all (frames owed, their readers), and the
    // most they may hold together before the largest of them goes.
    std::size_t unjoinedHeld = 0;
    // Room for some hundreds of them (each reads through 64 KiB and may be owed 64 KiB).
    std::size_t unjoinedLimit() const { return budget.limit() / 4; }
    void dropLargestUnjoined();

    // Frames queued while one batch of input is handled go out together once it is done.
    std::vector<std::weak_ptr<EngineSession>> dirty;
    bool flushPosted = false;
    void scheduleFlush(std::weak_ptr<EngineSession> session);
    void flush();

    // The server holds too much in all: ends the session that holds the most.
    void dropLargestDebtor();
};

namespace {

class EngineSession : public std::enable_shared_from_this<EngineSession>
{
public:
    EngineSession(tcp::socket socket, EngineSessions &sessions, ConnectionSlot slot, EngineLink who)
        : who(std::move(who)), socket(std::move(socket)), sessions(sessions), options(sessions.options), engine(options.engine),
          hub(sessions.hub), reader(options.engine.maxPayload), slot(std::move(slot)),
          heartbeat(this->socket.get_executor()), deadline(this->socket.get_executor()),
          writeDeadline(this->socket.get_executor())
    {
        sessions.live.insert(this);
        // A device that has not joined yet (it may not be paired) gets room for a CONNECT, not for a text.
        if (!this->who.loopback)
            reader.setMaxMessageSize(unjoinedMessageLimit);
    }

    ~EngineSession()
    {
        sessions.live.erase(this);
        for (const Queued &frame : queue)
            releaseFrame(frame);
        for (const Queued &frame : inFlight)
            releaseFrame(frame);
        giveReader(readerCounted);
    }

    static net::awaitable<void> run(std::shared_ptr<EngineSession> self, std::string leftover)
    {
        co_await self->serve(std::move(leftover));
    }

    // Frames owed and the message being read: what dropping this session would give back.
    std::size_t heldBytes() const { return owed + readerCounted; }
    bool hasJoined() const { return joined; }

    // Ends the session at once by closing the TCP connection.
    void abort()
    {
        if (ended)
            return;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        end();
    }

    void startWrite();

private:
    struct Queued
    {
        std::shared_ptr<const std::string> wire;
        std::uint64_t sequence;
        bool latestOnly;
        bool inBudget; // counted in the shared budget (joined), else in the pool of unjoined sessions
    };

    EngineLink who;
    tcp::socket socket;
    EngineSessions &sessions;
    const ServerOptions &options;
    const EngineOptions &engine;
    SocketIoHub &hub;
    ws::FrameReader reader;
    ConnectionSlot slot; // the connection's place among the server's connections
    ConnectionId id = 0;
    std::size_t readerCounted = 0; // the reader's memory as counted in the budget

    std::deque<Queued> queue;
    std::uint64_t nextSequence = 0;
    std::optional<std::uint64_t> latestText; // sequence of the newest latest-only frame still queued
    std::size_t owed = 0;                    // queued and in-flight frames, overhead included
    bool dirtyMarked = false;
    bool joined = false;

    bool writing = false;
    std::vector<Queued> inFlight;
    std::string scratch;

    net::steady_timer heartbeat; // next ping, or the pong deadline
    net::steady_timer deadline;  // namespace-connect deadline, then the closing-handshake deadline
    // A write of which the peer takes nothing for the I/O timeout ends the connection: a peer that stops
    // reading holds what it is owed no longer than that, and a slow one that keeps reading stays.
    net::steady_timer writeDeadline;
    std::optional<beast::buffers_suffix<std::vector<net::const_buffer>>> unwritten;
    std::uint64_t writeProgress = 0; // steps of the write under way so far
    void writeSome();
    void onWroteSome(boost::system::error_code ec, std::size_t bytes);
    bool closing = false;        // our close frame is queued: nothing more is sent or handled
    bool closeSent = false;
    bool ended = false;

    bool awaitingPong = false;
    // The ping awaiting its pong has gone out: a pong before that answers nothing (a peer that sends pongs
    // without reading would otherwise seem alive for ever).
    bool pingSent = false;
    std::optional<std::uint64_t> pingSequence; // the ping frame while it waits in the queue or is in flight
    // In the write under way: where the ping ends, and how much has gone out so far.
    std::optional<std::size_t> pingEndInWrite;
    std::size_t writtenInWrite = 0;
    bool refreshedWhileAwaiting = false;
    Clock::time_point nextPing;
    Clock::time_point pongDeadline;

    net::awaitable<void> serve(std::string leftover)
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
        slot->close = [weak = weak_from_this()] {
            if (auto session = weak.lock())
                session->abort();
        };
        id = hub.attach(std::move(who));
        send(makeFrame(eio::openPacket(randomId(), engine.pingInterval.count(), engine.pingTimeout.count(),
                                       engine.maxPayload)));

        const auto executor = socket.get_executor();
        nextPing = Clock::now() + engine.pingInterval;
        net::co_spawn(executor, heartbeatLoop(self), reportDrop("Socket.IO heartbeat"));
        net::co_spawn(executor, connectDeadline(self), reportDrop("Socket.IO connect deadline"));

        if (!leftover.empty()) {
            reader.feed(leftover);
            countReader();
            handleInput();
        }
        co_await readLoop();
        end();
    }

    // The reader's buffers grow with the message being read (up to the largest a joined peer may send):
    // they count in the server's budget like the frames it is owed.
    void countReader()
    {
        const std::size_t held = reader.heldBytes();
        if (held == readerCounted)
            return;
        if (held > readerCounted)
            addReader(held - readerCounted);
        else
            giveReader(readerCounted - held);
        readerCounted = held;
        checkPools();
    }

    void addReader(std::size_t bytes)
    {
        if (joined)
            sessions.budget.add(bytes);
        else
            sessions.unjoinedHeld += bytes;
    }

    void giveReader(std::size_t bytes)
    {
        if (joined)
            sessions.budget.give(bytes);
        else
            sessions.unjoinedHeld -= std::min(bytes, sessions.unjoinedHeld);
    }

    // Too much held in all: the largest holder goes, among the sessions that have not joined when their
    // pool is full, else among everyone.
    void checkPools()
    {
        if (sessions.unjoinedHeld > sessions.unjoinedLimit())
            sessions.dropLargestUnjoined();
        if (!ended && sessions.budget.over())
            sessions.dropLargestDebtor();
    }

    net::awaitable<void> readLoop()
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
            if (closing)
                continue;
            reader.commit(got);
            countReader();
            if (ended)
                co_return;
            handleInput();
            countReader();
        }
    }

    void handleInput()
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

    void onFrame(std::string_view frame)
    {
        const auto type = eio::typeOf(frame);
        if (!type) {
            close(ws::NormalClosure);
            return;
        }
        if (awaitingPong && *type != eio::PacketType::Pong && !refreshedWhileAwaiting) {
            // The peer is evidently alive: give it a fresh pong deadline once.
            refreshedWhileAwaiting = true;
            pongDeadline = Clock::now() + engine.pingTimeout;
            heartbeat.cancel();
        }
        switch (*type) {
        case eio::PacketType::Pong:
            if (awaitingPong && pingSent) {
                awaitingPong = false;
                pingSent = false;
                nextPing = Clock::now() + engine.pingInterval;
                heartbeat.cancel();
            }
            return;
        case eio::PacketType::Message:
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

    // Once it has joined a namespace, what the session holds counts in the shared budget (frames queued
    // before stay counted where they were until they go), and it may send messages of any size.
    void noteJoined()
    {
        if (joined || ended || !hub.hasNamespace(id))
            return;
        sessions.unjoinedHeld -= std::min(readerCounted, sessions.unjoinedHeld);
        joined = true;
        sessions.budget.add(readerCounted);
        slot->proven = true;
        reader.setMaxMessageSize(engine.maxPayload);
    }

    void send(Frame frame)
    {
        if (ended || closing)
            return;
        queueFrame(std::move(frame.wire), frame.latestOnly);
    }

    void queueFrame(std::shared_ptr<const std::string> wire, bool latestOnly)
    {
        // What joining sends at once (the shared text, to a phone) is owed to a session that has joined.
        noteJoined();
        Queued frame{std::move(wire), 0, latestOnly, joined};
        holdFrame(frame);
        if (latestOnly && latestText && owed >= backlogBytes) {
            // The peer is behind: the newer text replaces the one it has not been sent yet.
            Queued &older = queue[static_cast<std::size_t>(*latestText - queue.front().sequence)];
            frame.sequence = older.sequence;
            std::swap(older, frame);
            releaseFrame(frame);
        } else {
            frame.sequence = nextSequence++;
            if (latestOnly)
                latestText = frame.sequence;
            queue.push_back(std::move(frame));
        }
        if (ended)
            return;
        const std::size_t ownLimit = joined ? engine.maxQueuedBytes : unjoinedOwedLimit;
        if (owed > ownLimit || queue.size() > engine.maxQueuedFrames) {
            std::cerr << "server: dropping a Socket.IO connection that does not read what it is sent (owes "
                      << queue.size() << " frames, " << owed << " bytes"
                      << (joined ? "" : ", before joining") << ")" << std::endl;
            abort();
            return;
        }
        checkPools();
        if (ended)
            return;
        if (!writing && !dirtyMarked) {
            dirtyMarked = true;
            sessions.scheduleFlush(weak_from_this());
        }
    }

    // A frame this session now owes: its full cost counts against this session's own cap; in the pools,
    // a shared frame's bytes count once however many sessions owe it.
    void holdFrame(const Queued &frame)
    {
        const std::size_t bytes = frame.wire->size();
        owed += bytes + queuedFrameOverhead;
        sessions.totalOwed += bytes + queuedFrameOverhead;
        if (!frame.inBudget) {
            sessions.unjoinedHeld += bytes + queuedFrameOverhead;
            return;
        }
        const bool first = sessions.frameHolders[frame.wire.get()]++ == 0;
        sessions.budget.add(queuedFrameOverhead + (first ? bytes : 0));
    }

    void releaseFrame(const Queued &frame)
    {
        const std::size_t bytes = frame.wire->size();
        owed -= bytes + queuedFrameOverhead;
        sessions.totalOwed -= bytes + queuedFrameOverhead;
        if (!frame.inBudget) {
            sessions.unjoinedHeld -= std::min(bytes + queuedFrameOverhead, sessions.unjoinedHeld);
            return;
        }
        const auto holders = sessions.frameHolders.find(frame.wire.get());
        bool last = true;
        if (holders != sessions.frameHolders.end() && --holders->second > 0)
            last = false;
        else if (holders != sessions.frameHolders.end())
            sessions.frameHolders.erase(holders);
        sessions.budget.give(queuedFrameOverhead + (last ? bytes : 0));
    }

public:
    void flushed() { dirtyMarked = false; }

private:
    // Ends the session politely: what is queued goes out, then the close frame (code 0: an empty one), then
    // the peer has a short while to close its side.
    void close(std::uint16_t code)
    {
        if (ended || closing)
            return;
        queueFrame(std::make_shared<const std::string>(code == 0 ? ws::encodeFrame(ws::Opcode::Close, {})
                                                                 : ws::encodeClose(code)),
                   false);
        closing = true;
        deadline.cancel();
        deadline.expires_after(options.handshakeTimeout);
        deadline.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            if (auto session = weak.lock(); session && !ec)
                session->abort();
        });
    }

    void end()
    {
        if (ended)
            return;
        ended = true;
        hub.detach(id);
        const bool large = owed >= backlogBytes || reader.heldBytes() >= backlogBytes;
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

    void onWritten(boost::system::error_code ec)
    {
        writing = false;
        writeDeadline.cancel();
        for (const Queued &frame : inFlight) {
            if (pingSequence && *pingSequence == frame.sequence)
                pingSequence.reset();
            releaseFrame(frame);
        }
        inFlight.clear();
        if (scratch.capacity() > 4 * maxWriteBytes)
            std::string().swap(scratch);
        if (ec || ended) {
            abort();
            return;
        }
        if (!queue.empty()) {
            startWrite();
            return;
        }
        if (closing && !closeSent) {
            closeSent = true;
            // Our close frame is out: stop sending, and let the peer close its side.
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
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
                s.pingSent = false;
                s.refreshedWhileAwaiting = false;
                s.pongDeadline = now + s.engine.pingTimeout;
                s.pingSequence = s.nextSequence;
                s.send(makeFrame(eio::encode({eio::PacketType::Ping, {}})));
            }
        }
    }

    static net::awaitable<void> connectDeadline(std::shared_ptr<EngineSession> self)
    {
        auto &s = *self;
        // Another device has only a short while to show the pairing token by joining.
        s.deadline.expires_after(s.who.loopback || s.slot->proven
                                     ? s.engine.connectTimeout
                                     : std::min(s.engine.connectTimeout, s.options.joinDeadline));
        boost::system::error_code ec;
        co_await s.deadline.async_wait(net::redirect_error(net::use_awaitable, ec));
        if (!ec && !s.ended && !s.closing && !s.hub.hasNamespace(s.id))
            s.close(ws::NormalClosure);
    }
};

// Everything queued goes out in one gathered write: small frames copied together, large ones in place.
void EngineSession::startWrite()
{
    if (writing || ended || queue.empty())
        return;
    writing = true;
    scratch.clear();
    struct Piece
    {
        bool copied;
        std::size_t offset;
        std::size_t size;
        const std::string *frame;
    };
    std::vector<Piece> pieces;
    std::size_t bytes = 0;
    while (!queue.empty() && bytes < maxWriteBytes && pieces.size() < 32) {
        Queued next = std::move(queue.front());
        queue.pop_front();
        if (latestText && *latestText == next.sequence)
            latestText.reset();
        const std::string &frame = *next.wire;
        if (frame.size() <= copyFrameBytes) {
            if (pieces.empty() || !pieces.back().copied)
                pieces.push_back({true, scratch.size(), 0, nullptr});
            scratch += frame;
            pieces.back().size += frame.size();
        } else {
            pieces.push_back({false, 0, frame.size(), &frame});
        }
        bytes += frame.size();
        if (pingSequence && *pingSequence == next.sequence)
            pingEndInWrite = bytes;
        inFlight.push_back(std::move(next));
    }
    writtenInWrite = 0;
    std::vector<net::const_buffer> buffers;
    buffers.reserve(pieces.size());
    for (const auto &piece : pieces)
        buffers.push_back(piece.copied ? net::buffer(scratch.data() + piece.offset, piece.size)
                                       : net::buffer(*piece.frame));
    unwritten.emplace(std::move(buffers));
    writeSome();
}

void EngineSession::writeSome()
{
    const std::uint64_t step = ++writeProgress;
    writeDeadline.expires_after(options.ioTimeout);
    writeDeadline.async_wait([weak = weak_from_this(), step](boost::system::error_code ec) {
        if (auto session = weak.lock(); session && !ec && session->writing && session->writeProgress == step) {
            std::cerr << "server: dropping a Socket.IO connection whose peer took nothing for "
                      << session->options.ioTimeout.count() << " ms" << std::endl;
            session->abort();
        }
    });
    socket.async_write_some(*unwritten, [self = shared_from_this()](boost::system::error_code ec, std::size_t bytes) {
        self->onWroteSome(ec, bytes);
    });
}

void EngineSession::onWroteSome(boost::system::error_code ec, std::size_t bytes)
{
    // The ping is out as soon as its last byte is: the peer may answer it while the rest is still on its way.
    writtenInWrite += ec ? 0 : bytes;
    if (pingEndInWrite && writtenInWrite >= *pingEndInWrite) {
        pingEndInWrite.reset();
        pingSent = true;
    }
    if (!ec && !ended) {
        unwritten->consume(bytes);
        if (beast::buffer_bytes(*unwritten) > 0) {
            writeSome();
            return;
        }
    }
    unwritten.reset();
    pingEndInWrite.reset();
    onWritten(ended && !ec ? net::error::operation_aborted : ec);
}

} // namespace

void EngineSessions::scheduleFlush(std::weak_ptr<EngineSession> session)
{
    dirty.push_back(std::move(session));
    if (flushPosted)
        return;
    flushPosted = true;
    net::post(io, [this] { flush(); });
}

void EngineSessions::flush()
{
    flushPosted = false;
    std::vector<std::weak_ptr<EngineSession>> batch;
    batch.swap(dirty);
    for (const auto &weak : batch) {
        if (auto session = weak.lock()) {
            session->flushed();
            session->startWrite();
        }
    }
}

void EngineSessions::dropLargestUnjoined()
{
    EngineSession *largest = nullptr;
    for (auto *session : live)
        if (!session->hasJoined() && (!largest || session->heldBytes() > largest->heldBytes()))
            largest = session;
    if (!largest)
        return;
    std::cerr << "server: connections that joined nothing hold " << unjoinedHeld
              << " bytes in all; dropping the one that holds the most (" << largest->heldBytes() << " bytes)"
              << std::endl;
    largest->abort();
}

void EngineSessions::dropLargestDebtor()
{
    // Only what counts in the budget: a session that joined nothing holds none of it.
    EngineSession *largest = nullptr;
    for (auto *session : live)
        if (session->hasJoined() && (!largest || session->heldBytes() > largest->heldBytes()))
            largest = session;
    if (!largest)
        return;
    std::cerr << "server: the connections hold " << budget.used() << " bytes in all (Socket.IO owed "
              << totalOwed << "); dropping the Socket.IO connection that holds the most ("
              << largest->heldBytes() << " bytes)" << std::endl;
    largest->abort();
}

std::unique_ptr<EngineSessions, void (*)(EngineSessions *)> makeEngineSessions(net::io_context &io,
                                                                             const ServerOptions &options,
                                                                             SocketIoHub &hub,
                                                                             MemoryBudget &budget)
{
    return {new EngineSessions(io, options, hub, budget), [](EngineSessions *sessions) { delete sessions; }};
}

net::awaitable<void> acceptEngineSession(EngineSessions &sessions, beast::tcp_stream stream, HttpHead request,
                                         std::string leftover, ConnectionSlot slot, EngineLink who)
{
    websocket::stream<beast::tcp_stream> handshake(std::move(stream));
    slot->close = [&handshake] {
        boost::system::error_code ignored;
        handshake.next_layer().socket().close(ignored);
    };
    handshake.set_option(websocket::stream_base::timeout{sessions.options.handshakeTimeout,
                                                         websocket::stream_base::none(), false});
    boost::system::error_code ec;
    co_await handshake.async_accept(request, net::redirect_error(net::use_awaitable, ec));
    slot->close = nullptr;
    if (ec)
        co_return;
    tcp::socket socket = handshake.next_layer().release_socket();
    auto session = std::make_shared<EngineSession>(std::move(socket), sessions, std::move(slot), std::move(who));
    co_await EngineSession::run(std::move(session), std::move(leftover));
}

} // namespace norva::server
