// The inside of the Engine.IO side, shared by its two halves: engine_session.cpp speaks the protocol (the
// open packet, the heartbeat, the namespace-connect deadline, closing, the hand-off of Socket.IO packets to
// the hub), engine_frames.cpp owns what a session is owed (the queue of frames, the gathered writes, and
// the memory every session holds, counted against its own cap and the server's).
//
// After the opening handshake the connection is framed here rather than by the transport library: every
// frame the server sends is built once for all its receivers, and each connection writes whatever it owes
// in one gathered write.
#pragma once

#include "protocol/packets.h"
#include "server/net/engine_session.h"
#include "server/net/memory_budget.h"
#include "server/net/websocket_frames.h"

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace norva::server {

namespace engine_limits {

using Clock = std::chrono::steady_clock;

// What one queued frame costs besides its bytes: the queue slot, the shared owner's control block, the
// string and the allocator's own headers. Counted per receiver; the bytes of a frame shared by many receivers
// are in memory once, and count once in the server's budget.
inline constexpr std::size_t queuedFrameOverhead = 160;
// What a connection that has not joined a namespace may be owed (its open packet, pings, pongs to its
// pings): beyond it the connection goes. Such connections count in a pool of their own, never in the budget
// that paired transfers and the relay draw on.
inline constexpr std::size_t unjoinedOwedLimit = 64 * 1024;
// A peer that owes this much is behind: a newer shared text replaces the one it still waits for.
inline constexpr std::size_t backlogBytes = 1024 * 1024;
// At most this much goes into one write.
inline constexpr std::size_t maxWriteBytes = 1024 * 1024;
// Frames up to this size are copied into one contiguous write buffer; larger ones are written in place.
inline constexpr std::size_t copyFrameBytes = 4096;
// The largest message a device may send before it has joined a namespace.
inline constexpr std::size_t unjoinedMessageLimit = 4096;

} // namespace engine_limits

class EngineSession;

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
            reader.setMaxMessageSize(engine_limits::unjoinedMessageLimit);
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

    static net::awaitable<void> run(std::shared_ptr<EngineSession> self, std::string leftover);

    // Frames owed and the message being read: what dropping this session would give back.
    std::size_t heldBytes() const { return owed + readerCounted; }
    bool hasJoined() const { return joined; }

    // Ends the session at once by closing the TCP connection.
    void abort();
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
    engine_limits::Clock::time_point nextPing;
    engine_limits::Clock::time_point pongDeadline;
    net::awaitable<void> serve(std::string leftover);

    // The reader's buffers grow with the message being read (up to the largest a joined peer may send):
    // they count in the server's budget like the frames it is owed.
    void countReader();
    void addReader(std::size_t bytes);
    void giveReader(std::size_t bytes);

    // Too much held in all: the largest holder goes, among the sessions that have not joined when their
    // pool is full, else among everyone.
    void checkPools();
    net::awaitable<void> readLoop();
    void handleInput();
    void onFrame(std::string_view frame);

    // Once it has joined a namespace, what the session holds counts in the shared budget (frames queued
    // before stay counted where they were until they go), and it may send messages of any size.
    void noteJoined();
    void send(Frame frame);
    void queueFrame(std::shared_ptr<const std::string> wire, bool latestOnly);

    // A frame this session now owes: its full cost counts against this session's own cap; in the pools,
    // a shared frame's bytes count once however many sessions owe it.
    void holdFrame(const Queued &frame);
    void releaseFrame(const Queued &frame);

public:
    void flushed() { dirtyMarked = false; }

private:
    // Ends the session politely: what is queued goes out, then the close frame (code 0: an empty one), then
    // the peer has a short while to close its side.
    void close(std::uint16_t code);
    void end();
    void onWritten(boost::system::error_code ec);
    static net::awaitable<void> heartbeatLoop(std::shared_ptr<EngineSession> self);
    static net::awaitable<void> connectDeadline(std::shared_ptr<EngineSession> self);
};

} // namespace norva::server
