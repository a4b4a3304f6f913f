#include "server/net/listener.h"

#include "server/net/access_rule.h"
#include "server/net/body_writer.h"

#include <algorithm>

namespace norva::server {

namespace {

using Clock = std::chrono::steady_clock;

std::string addressText(const net::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// Refusals being written: beyond a few, a newcomer is closed without a word rather than hold a descriptor.
thread_local std::size_t refusalsUnderWay = 0;

net::awaitable<void> refuseBusy(tcp::socket socket)
{
    if (refusalsUnderWay >= 64)
        co_return; // the socket closes here
    ++refusalsUnderWay;
    struct Done
    {
        ~Done() { --refusalsUnderWay; }
    } done;
    beast::tcp_stream stream(std::move(socket));
    // A glance at the request's first bytes, for a HEAD request must hear no body.
    beast::flat_buffer start(64);
    stream.expires_after(std::chrono::seconds(1));
    boost::system::error_code ec;
    while (!ec && start.size() < 5) {
        const std::size_t got = co_await stream.async_read_some(start.prepare(64 - start.size()),
                                                                net::redirect_error(net::use_awaitable, ec));
        start.commit(ec ? 0 : got);
    }
    co_await writeResponse(stream, std::chrono::seconds(2),
                           makeResponse(jsonError(503, "too many connections; try again in a moment"), 11, false,
                                        beginsHeadRequest(start)));
    co_await drainAndClose(stream);
}

} // namespace

Listener::Listener(net::io_context &io, const ServerOptions &options, ConnectionRegistry &connections, Serve serve)
    : io(io), options(options), connections(connections), serve(std::move(serve)), acceptor(io)
{
}

void Listener::close()
{
    boost::system::error_code ignored;
    acceptor.close(ignored);
}

ConnectionSlot ConnectionRegistry::track(ConnectionEntry entry)
{
    entry.since = Clock::now();
    const auto at = connections.insert(connections.end(), std::move(entry));
    return ConnectionSlot(&*at, [this, at](ConnectionEntry *) { connections.erase(at); });
}

bool ConnectionRegistry::closeOldest(const std::function<bool(const ConnectionEntry &)> &which)
{
    for (auto &connection : connections)
        if (connection.close && which(connection))
            return connection.end(); // its serving ends, and with it the connection and its slot
    return false;
}

bool ConnectionRegistry::makeRoom()
{
    // Strangers first, then a device's idle keep-alive connection; the PC's own idle ones last.
    return closeOldest([](const ConnectionEntry &c) { return c.device && !c.proven; }) ||
           closeOldest([](const ConnectionEntry &c) { return c.device && c.waitingForRequest; }) ||
           closeOldest([](const ConnectionEntry &c) { return c.waitingForRequest; });
}

std::size_t ConnectionRegistry::count(const std::function<bool(const ConnectionEntry &)> &which) const
{
    // Only those that can still be ended: one on its way out no longer holds its place.
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                  [&](const ConnectionEntry &c) { return c.close && which(c); }));
}

void ConnectionRegistry::closeDeviceConnections()
{
    for (auto &connection : connections)
        if (connection.device)
            connection.end();
}

void Listener::setConnectionCap()
{
    cap = options.maxConnections;
    loopbackReserve = 16;
    if (const auto descriptors = raiseOpenFileLimit()) {
        // Room for the server's own descriptors and for the PC's requests beyond the cap.
        const std::size_t reserve = std::clamp<std::size_t>(*descriptors / 8, 24, 256);
        loopbackReserve = reserve / 3;
        cap = std::min(cap, *descriptors > reserve ? *descriptors - reserve : 1);
    }
}

std::optional<ListenError> Listener::listen()
{
    boost::system::error_code ec;
    const auto address = net::ip::make_address(options.host, ec);
    if (ec)
        return ListenError{ListenError::Kind::BadAddress, "invalid host address \"" + options.host + "\""};
    const tcp::endpoint endpoint(address, options.port);
    const std::string where =
        (address.is_v6() ? "[" + options.host + "]" : options.host) + ":" + std::to_string(options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        if (listenerReusesAddress())
            acceptor.set_option(net::socket_base::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
    }
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec == net::error::address_in_use)
        return ListenError{ListenError::Kind::AddressInUse, "cannot listen on " + where + ": the port is already in use"};
    if (ec == boost::system::errc::address_not_available)
        return ListenError{ListenError::Kind::BadAddress,
                           "cannot listen on " + where + ": this computer has no such address"};
    if (ec)
        return ListenError{ListenError::Kind::Other, "cannot listen on " + where + ": " + ec.message()};
    setConnectionCap();
    return std::nullopt;
}

net::awaitable<void> Listener::run()
{
    Milliseconds backoff{10};
    net::steady_timer pause(io);
    while (acceptor.is_open()) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
        if (!ec) {
            backoff = Milliseconds(10);
            take(std::move(socket));
            continue;
        }
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
            co_await outOfDescriptors();
        }
        // Retrying at once would spin on the same error: wait a little, longer each time.
        pause.expires_after(backoff);
        co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
        backoff = std::min(backoff * 2, Milliseconds(1000));
    }
}

// The process has no descriptor left for the waiting connection: give up the spare one for a moment to take
// it, then make room by closing an idle connection, or tell the newcomer to come back.
net::awaitable<void> Listener::outOfDescriptors()
{
    if (!spareDescriptor.release())
        co_return;
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.non_blocking(true, ec);
    acceptor.accept(socket, ec); // a connection is waiting; nothing blocks if it went away meanwhile
    acceptor.non_blocking(false, ec);
    if (!ec) {
        if (connections.makeRoom())
            take(std::move(socket), true);
        else
            net::co_spawn(io, refuseBusy(std::move(socket)), reportDrop("refusal"));
    }
    spareDescriptor.retake();
}

void Listener::take(tcp::socket socket, bool roomMade)
{
    boost::system::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec)
        return; // gone already
    const std::string address = addressText(remote.address());
    ConnectionEntry entry;
    entry.device = !isLoopbackAddress(address);
    if (entry.device) {
        // One device holds only so many connections that have not shown the token: its oldest gives way, so
        // that it cannot fill the server, and a phone behind the same address still gets in.
        entry.source = deviceKey(address);
        const auto unprovenOfSource = [&](const ConnectionEntry &c) {
            return c.device && !c.proven && c.source == entry.source;
        };
        if (connections.count(unprovenOfSource) >= options.unprovenPerDevice &&
            connections.closeOldest(unprovenOfSource))
            roomMade = true; // the connection it gave up is on its way out
    }
    if (!roomMade && connections.size() >= cap && !connections.makeRoom()) {
        const bool mayUseReserve = !entry.device && connections.size() < cap + loopbackReserve;
        if (!mayUseReserve) {
            net::co_spawn(io, refuseBusy(std::move(socket)), reportDrop("refusal"));
            return;
        }
    }
    // Small frames (pings, relayed texts) must leave at once, not wait for the peer's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    auto slot = connections.track(std::move(entry));
    serve(std::move(socket), std::move(slot), address);
}

} // namespace norva::server
