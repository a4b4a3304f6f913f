// The listening socket and the connections it took: accepting, the cap on connections served at once
// (from the options and the process's descriptor limit), and who gives way when the cap is reached (a
// stranger's connection first, then idle keep-alive ones), with a short 503 to a newcomer when nobody can.
#pragma once

#include "server/net/connection.h"
#include "server/net/listen_error.h"
#include "server/net/server_options.h"
#include "server/net/transport.h"
#include "server/platform/limits.h"

#include <functional>
#include <list>
#include <optional>
#include <string>

namespace norva::server {

// Every connection being served, oldest first. Each serving coroutine holds a slot that removes its entry
// when the connection ends: the registry must outlive the I/O context, whose teardown ends the coroutines.
class ConnectionRegistry
{
public:
    ConnectionSlot track(ConnectionEntry entry);
    std::size_t size() const { return connections.size(); }
    // Those that `which` picks among the connections that can still be ended.
    std::size_t count(const std::function<bool(const ConnectionEntry &)> &which) const;
    // Makes room for a newcomer: a stranger's connection (a device that has not shown the pairing token)
    // goes first, then a device's idle keep-alive connection, then the PC's. False when none exists.
    bool makeRoom();
    // Ends the oldest connection that `which` picks; false when there is none.
    bool closeOldest(const std::function<bool(const ConnectionEntry &)> &which);
    // Ends at once every connection from another device; the PC's own stay.
    void closeDeviceConnections();

private:
    std::list<ConnectionEntry> connections;
};

class Listener
{
public:
    // Serves one accepted connection: `peer` is its remote address; `slot` its place here.
    using Serve = std::function<void(tcp::socket socket, ConnectionSlot slot, std::string peer)>;
    Listener(net::io_context &io, const ServerOptions &options, ConnectionRegistry &connections, Serve serve);

    std::optional<ListenError> listen();
    // Where it listens; an error once it is closed.
    tcp::endpoint localEndpoint(boost::system::error_code &ec) const { return acceptor.local_endpoint(ec); }
    // Accepts until close().
    net::awaitable<void> run();
    void close();

private:
    void setConnectionCap();
    net::awaitable<void> outOfDescriptors();
    void take(tcp::socket socket, bool roomMade = false);

    net::io_context &io;
    const ServerOptions &options;
    ConnectionRegistry &connections;
    Serve serve;
    tcp::acceptor acceptor;
    std::size_t cap = 0;             // connections served at once, from the options and descriptor limit
    std::size_t loopbackReserve = 0; // beyond the cap, only for programs on this computer
    SpareDescriptor spareDescriptor; // given up for a moment when the process runs out of descriptors
};

} // namespace norva::server
