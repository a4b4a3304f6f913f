// The server's own HTTP session, driven by a fuzz target one step at a time: each connection of an input is
// a real loopback TCP connection inside this process, whose server side is served by serveHttp exactly as
// the listener hands it over (the session believes the peer address the input picks), and whose peer side
// the target writes piece by piece. Everything runs on this one thread: the I/O context is polled until it
// has nothing left to do after every piece, and the work the server gives its workers runs on it too, so
// that a finding reproduces from its input alone.
#pragma once

#include <utility> // must precede asio's awaitable with Boost 1.74

#include "fuzz_invariant.h"

#include "server/net/access_rule.h"
#include "server/net/engine_session.h"
#include "server/net/http_session.h"
#include "server/net/listener.h"
#include "server/net/memory_budget.h"
#include "server/net/request_guard.h"
#include "server/platform/system.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fuzz_session {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Feeds `bytes` to a Beast parser until it has a whole message, needs more, or fails (`ec`); returns how
// many bytes it took.
template <class Parser>
std::size_t feed(Parser &parser, std::string_view bytes, boost::system::error_code &ec)
{
    std::size_t used = 0;
    while (used < bytes.size() && !parser.is_done()) {
        const std::size_t step = parser.put(net::const_buffer(bytes.data() + used, bytes.size() - used), ec);
        used += step;
        if (ec || step == 0)
            break;
    }
    return used;
}

// One connection's peer: what it sends, and what it heard.
struct Peer
{
    std::string data; // everything it sends, from the start
    std::size_t sent = 0;
    // Called before each piece: may rewrite `data` from `sent` on (stand-ins a target fills in once the
    // answers before have come), and says where the piece must end at the latest (the next request's start,
    // so that it is filled in only then), SIZE_MAX for nowhere in particular.
    std::function<std::size_t(Peer &)> beforePiece;
    std::size_t chunk = SIZE_MAX; // at most this much per piece, as one read on the server's side gets
    std::string heard;            // everything the server wrote
};

class Rig
{
public:
    Rig(norva::server::SocketIoHub &hub, norva::server::Routes &routes, norva::server::LocalAddresses &local,
        norva::server::ServerOptions options = {})
        : options(std::move(options)), budget(this->options.memoryBudget),
          engines(norva::server::makeEngineSessions(io, this->options, hub, budget)), // io: kept, not used yet
          context{this->options, routes, local, budget, *engines,
                  {io.get_executor(), io.get_executor(), io.get_executor()}},
          acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
    {
        norva::server::ignoreBrokenPipes();
    }
    ~Rig()
    {
        // Whatever still runs (nothing should) ends with the context, before the registry it holds places in.
        io.stop();
    }

    // What a pairing reset ends; the connection under way is in it.
    norva::server::ConnectionRegistry connections;

    // Serves one connection until the session has ended and the peer has heard everything.
    void serve(Peer &peer, const std::string &address)
    {
        // libFuzzer's own timers may interrupt these blocking calls: they are made again (a connect that was
        // interrupted goes on by itself; asked again it says it is under way, then that it is done).
        tcp::socket client(io);
        boost::system::error_code ec;
        do
            client.connect(acceptor.local_endpoint(), ec);
        while (ec == net::error::interrupted || ec == net::error::already_started);
        if (ec && ec != net::error::already_connected)
            throw boost::system::system_error(ec, "connect");
        tcp::socket server(io);
        do
            server = acceptor.accept(ec);
        while (ec == net::error::interrupted);
        if (ec)
            throw boost::system::system_error(ec, "accept");
        client.non_blocking(true);
        norva::server::ConnectionEntry entry;
        entry.device = !norva::server::isLoopbackAddress(address);
        if (entry.device)
            entry.source = norva::server::deviceKey(address);
        bool ended = false;
        net::co_spawn(io,
                      norva::server::serveHttp(context, std::move(server), connections.track(std::move(entry)),
                                               address),
                      [&ended](std::exception_ptr failure) {
                          ended = true;
                          require(!failure, "an exception ended the HTTP session");
                      });

        bool shut = false;
        int stalls = 0;
        while (true) {
            if (io.stopped())
                io.restart();
            const std::size_t ran = io.poll();
            const bool heard = hear(client, peer);
            bool wrote = false;
            if (peer.sent < peer.data.size() && client.is_open())
                wrote = send(client, peer);
            else if (!shut) {
                boost::system::error_code ignored;
                client.shutdown(tcp::socket::shutdown_send, ignored);
                shut = wrote = true;
            }
            if (ended && !heard && (peer.sent >= peer.data.size() || !client.is_open()))
                break;
            if (ran || heard || wrote) {
                stalls = 0;
                continue;
            }
            // Nothing moved: let the system deliver what is on its way, or a timer of the server's come due.
            if (io.stopped())
                io.restart();
            io.run_one_for(std::chrono::milliseconds(1));
            require(++stalls < 20000, "a connection that never ends");
        }
        io.restart();
    }

private:
    // Takes what the server wrote; true when anything came. The server's end of the connection counts.
    static bool hear(tcp::socket &client, Peer &peer)
    {
        if (!client.is_open())
            return false;
        bool any = false;
        char buffer[65536];
        while (true) {
            boost::system::error_code ec;
            const std::size_t got = client.read_some(net::buffer(buffer), ec);
            if (ec == net::error::would_block)
                return any;
            if (ec) {
                client.close(ec); // the server closed (or reset) the connection
                return true;
            }
            peer.heard.append(buffer, got);
            any = true;
        }
    }

    // Sends the next piece, or what of it the socket takes; true when anything went.
    static bool send(tcp::socket &client, Peer &peer)
    {
        const std::size_t end = peer.beforePiece ? peer.beforePiece(peer) : SIZE_MAX;
        std::size_t piece = std::min(peer.data.size() - peer.sent, std::max<std::size_t>(peer.chunk, 1));
        if (end > peer.sent)
            piece = std::min(piece, end - peer.sent);
        boost::system::error_code ec;
        const std::size_t took = client.write_some(net::buffer(peer.data.data() + peer.sent, piece), ec);
        if (ec == net::error::would_block)
            return false;
        if (ec) {
            // The server ended the connection: the rest is never heard.
            peer.sent = peer.data.size();
            return true;
        }
        peer.sent += took;
        return took > 0;
    }

    norva::server::ServerOptions options;
    norva::server::MemoryBudget budget;
    // The sessions (and the registry above) outlive the context, whose teardown ends their coroutines.
    std::unique_ptr<norva::server::EngineSessions, void (*)(norva::server::EngineSessions *)> engines;
    net::io_context io{1};
    norva::server::HttpContext context;
    tcp::acceptor acceptor;
};

} // namespace fuzz_session
