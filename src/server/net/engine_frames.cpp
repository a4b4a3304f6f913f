// What the Engine.IO sessions are owed and write: each session's queue of finished frames and its gathered
// writes, and the memory all of them hold (frames owed, messages being read), counted against each
// session's own cap, the pool of sessions that joined nothing, and the server's budget.
#include "server/net/engine_session_parts.h"

#include "server/platform/memory_release.h"

#include <iostream>

namespace norva::server {

using namespace engine_limits;

// Closing the socket makes a pending read or write complete with an error. Frames already in
// flight stay counted until that write's handler, or the destructor, releases them.
void EngineSession::abort()
{
    if (ended)
        return;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    end();
}

// Charges only the change since the last count: going from 4096 to 70000 held bytes adds 65904.
// The new figure is stored before the pools are checked, because the check ranks sessions by it
// and may end this very session.
void EngineSession::countReader()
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

void EngineSession::addReader(std::size_t bytes)
{
    if (joined)
        sessions.budget.add(bytes);
    else
        sessions.unjoinedHeld += bytes;
}

// Must give back to the pool that was charged; noteJoined() keeps this true by moving the whole
// reader charge when `joined` flips. The clamp keeps the unsigned total from wrapping below zero.
void EngineSession::giveReader(std::size_t bytes)
{
    if (joined)
        sessions.budget.give(bytes);
    else
        sessions.unjoinedHeld -= std::min(bytes, sessions.unjoinedHeld);
}

// May end any session, the calling one included, so callers look at `ended` before they go on.
void EngineSession::checkPools()
{
    if (sessions.unjoinedHeld > sessions.unjoinedLimit())
        sessions.dropLargestUnjoined();
    if (!ended && sessions.budget.over())
        sessions.dropLargestDebtor();
}

void EngineSession::send(Frame frame)
{
    if (ended || closing)
        return;
    queueFrame(std::move(frame.wire), frame.latestOnly);
}

// Charges the frame, queues it or lets it replace a waiting text, enforces the limits, then asks
// for a flush. It does not look at `closing`, which is how close() gets its own frame in; other
// frames come through send().
void EngineSession::queueFrame(std::shared_ptr<const std::string> wire, bool latestOnly)
{
    // What joining sends at once (the shared text, to a phone) is owed to a session that has joined.
    noteJoined();
    // The pool is fixed here for the frame's whole life, so a frame queued before joining is later
    // given back to the unjoined pool, not to the budget.
    Queued frame{std::move(wire), 0, latestOnly, joined};
    holdFrame(frame);
    // `owed` already includes the new frame at this point. Below the backlog mark texts simply
    // queue up in order.
    if (latestOnly && latestText && owed >= backlogBytes) {
        // The peer is behind: the newer text replaces the one it has not been sent yet.
        Queued &older = queue[static_cast<std::size_t>(*latestText - queue.front().sequence)];
        // Numbers in the queue have no gaps, as frames leave only at the front and a replacement
        // inherits the number it displaces. With 40 at the front and latestText at 43, the older
        // text is at index 3.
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
    // `owed` covers queued and in-flight frames, while the frame count covers the queue alone.
    // Overhead counts too, so many tiny frames reach the limit: a 2-byte frame costs 162 bytes.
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
    // While a write is under way, onWritten() picks up the queue itself. The mark keeps a session
    // from being listed more than once per flush.
    if (!writing && !dirtyMarked) {
        dirtyMarked = true;
        sessions.scheduleFlush(weak_from_this());
    }
}

// A 1000-byte frame owed to three joined sessions adds 1160 bytes to each one's `owed`, but 1480
// to the budget: the bytes once and the overhead three times.
void EngineSession::holdFrame(const Queued &frame)
{
    const std::size_t bytes = frame.wire->size();
    owed += bytes + queuedFrameOverhead;
    sessions.totalOwed += bytes + queuedFrameOverhead;
    if (!frame.inBudget) {
        sessions.unjoinedHeld += bytes + queuedFrameOverhead;
        return;
    }
    // Keyed by the string's address, which cannot be reused while a queued frame still shares
    // ownership of it. Release a frame before dropping its pointer.
    const bool first = sessions.frameHolders[frame.wire.get()]++ == 0;
    sessions.budget.add(queuedFrameOverhead + (first ? bytes : 0));
}

// Mirrors holdFrame() and must run exactly once per held frame. The shared bytes leave the budget
// only with the last joined holder.
void EngineSession::releaseFrame(const Queued &frame)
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

// Runs when the gathered write is finished or has failed. Only now are its frames released, since
// the write's buffers pointed into them.
void EngineSession::onWritten(boost::system::error_code ec)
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
    // Nothing is queued after the close frame, so an empty queue while closing means that frame
    // has been written.
    if (closing && !closeSent) {
        closeSent = true;
        // Our close frame is out: stop sending, and let the peer close its side.
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
}

// Everything queued goes out in one gathered write: small frames copied together, large ones in place.
void EngineSession::startWrite()
{
    // Both flush() and onWritten() call this; the guard keeps a single write under way, so frames
    // stay in order.
    if (writing || ended || queue.empty())
        return;
    writing = true;
    scratch.clear();
    // A copied piece is kept as an offset because `scratch` may reallocate while it grows; a
    // pointer is taken only once the loop is done.
    struct Piece
    {
        bool copied;
        std::size_t offset;
        std::size_t size;
        const std::string *frame;
    };
    std::vector<Piece> pieces;
    std::size_t bytes = 0;
    // The size is tested before a frame is added, so a frame larger than the limit still goes out.
    // The count limits pieces, and a run of small frames is one piece.
    while (!queue.empty() && bytes < maxWriteBytes && pieces.size() < 32) {
        Queued next = std::move(queue.front());
        queue.pop_front();
        // A text taken into a write can no longer be replaced.
        if (latestText && *latestText == next.sequence)
            latestText.reset();
        const std::string &frame = *next.wire;
        if (frame.size() <= copyFrameBytes) {
            // Frames of 100, 200, 10000 and 50 bytes make three pieces: 300 copied bytes at offset
            // 0, the large one in place, then 50 copied bytes at offset 300.
            if (pieces.empty() || !pieces.back().copied)
                pieces.push_back({true, scratch.size(), 0, nullptr});
            scratch += frame;
            pieces.back().size += frame.size();
        } else {
            pieces.push_back({false, 0, frame.size(), &frame});
        }
        bytes += frame.size();
        // A 3-byte ping behind a 10000-byte frame ends at 10003; onWroteSome() compares the bytes
        // sent with this mark.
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

// Each partial write starts the timeout afresh. A timer handler already due when the write
// advanced still runs, and the step number tells it that it is stale.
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
    // The shared pointer keeps the session, and with it the buffers, alive until the handler has
    // run.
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
    // The buffer list goes first, as onWritten() frees the memory it refers to.
    unwritten.reset();
    pingEndInWrite.reset();
    onWritten(ended && !ec ? net::error::operation_aborted : ec);
}



// The first session to ask posts the flush; others join the same batch. Posting defers it until
// the current handler returns, which lets several frames share one write.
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
    // Reset, and the list swapped out, before any session is touched, so that requests made during
    // the loop get a flush of their own.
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

// Ends one session per call, ranked by frames owed plus reader memory. The search completes before
// the abort.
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

// Ranking counts shared frames in full for each holder, so the budget may shrink by less than the
// printed figure.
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

// The deleter is created here, where the class is complete, so callers that see only its forward
// declaration can own and destroy the object. The references passed in must outlive it.
std::unique_ptr<EngineSessions, void (*)(EngineSessions *)> makeEngineSessions(net::io_context &io,
                                                                             const ServerOptions &options,
                                                                             SocketIoHub &hub,
                                                                             MemoryBudget &budget)
{
    return {new EngineSessions(io, options, hub, budget), [](EngineSessions *sessions) { delete sessions; }};
}

} // namespace norva::server
