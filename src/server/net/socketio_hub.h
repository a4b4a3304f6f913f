// The Socket.IO layer of the server, above the Engine.IO connections: it keeps the namespace sockets of every
// connection, answers namespace CONNECT/DISCONNECT and hands events to the behaviour registered for the
// namespace. It sends finished frames through each connection's link and knows no socket of its own.
// Everything runs on the server's single I/O thread.
#pragma once

#include "protocol/json_scan.h"
#include "protocol/packets.h"
#include "server/net/engine_link.h"
#include "server/net/signal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norva::server {

using ConnectionId = std::uint64_t;
class DeviceAdmission;

// A socket: one connection's membership of one namespace.
struct SocketRef
{
    ConnectionId connection = 0;
    std::string nsp;
    std::string sid;
};

class SocketIoHub;

struct NamespaceBehaviour
{
    // `auth` is the CONNECT payload as JSON text, "{}" when the peer sent none.
    std::function<void(SocketIoHub &, const SocketRef &, const std::string &auth)> onConnect;
    // An EVENT whose payload is already validated; its `payload` scan lists the elements, the name first.
    std::function<void(SocketIoHub &, const SocketRef &, const protocol::sio::PacketView &)> onEvent;
    // Only the PC's own link may join: a program on this computer that is not a browser's page.
    bool pcOnly = false;
};

class SocketIoHub
{
public:
    void addNamespace(const std::string &nsp, NamespaceBehaviour behaviour);

    ConnectionId attach(EngineLink link);
    void detach(ConnectionId connection);
    // One Socket.IO packet (an Engine.IO message without its leading '4'). A malformed packet or one that
    // makes no sense in the connection's state closes that connection.
    void onMessage(ConnectionId connection, std::string_view text);
    bool hasNamespace(ConnectionId connection) const;

    // Sends an EVENT to one socket; `arrayJson` is the compact JSON array of the name and arguments.
    void sendEvent(const SocketRef &socket, const std::string &arrayJson);
    void ack(const SocketRef &socket, std::uint64_t id, const std::string &arrayJson);
    // Sends an EVENT to every socket of the namespace except the one of `except`. `latestOnly`: each event
    // supersedes the previous one (see Frame).
    void broadcast(const std::string &nsp, const std::string &arrayJson, ConnectionId except,
                   bool latestOnly = false);
    // The same to every socket of the namespace but the PC's own link: the phones' pages (and a browser's
    // page on the PC itself).
    void broadcastToPages(const std::string &nsp, const std::string &arrayJson);
    bool hasMembers(const std::string &nsp) const;
    // Whether a member of the namespace other than `except` has a link that `which` picks.
    bool hasMember(const std::string &nsp, ConnectionId except, const std::function<bool(const EngineLink &)> &which) const;

    // The connection's link as its handshake described it; null once it is gone.
    const EngineLink *linkOf(ConnectionId connection) const;

    // Who among the devices may join a namespace (by what its handshake and its CONNECT payload present).
    // Unset: only programs on this computer may join. Lives as long as the hub.
    void setAdmission(DeviceAdmission &judge) { admission = &judge; }
    // The addresses of the devices (not programs on this computer) that joined a namespace, each once: a
    // phone with the page open twice is one phone.
    std::vector<std::string> devicePeers() const;
    // Ends every connection from another device (after a pairing reset), then tells devicesClosed, so that
    // the namespaces forget what they kept for devices.
    void closeDevices();
    Signal<> devicesClosed;
    // A connection from another device joined or left its first or last namespace: devicePeers() may say
    // something new. On the server's thread.
    Signal<> devicesChanged;

private:
    struct Connection
    {
        EngineLink link;
        std::map<std::string, std::string> sids; // namespace -> socket id
    };
    struct Namespace
    {
        NamespaceBehaviour behaviour;
        std::map<ConnectionId, std::string> members; // connection -> socket id
    };

    void send(ConnectionId connection, const protocol::sio::Packet &packet);
    void deliver(const std::string &nsp, const std::string &arrayJson, ConnectionId except, bool latestOnly,
                 bool pagesOnly);
    void fail(ConnectionId connection);
    void connectNamespace(ConnectionId connection, const protocol::sio::PacketView &packet);
    void leaveNamespace(ConnectionId connection, const std::string &nsp);
    void tellDevicesChanged(const EngineLink &link);

    std::map<ConnectionId, Connection> connections;
    std::map<std::string, Namespace> namespaces;
    ConnectionId nextConnection = 1;
    DeviceAdmission *admission = nullptr;
};

// A 20-character URL-safe random id, as Socket.IO peers expect for Engine.IO and socket ids.
std::string randomId();

} // namespace norva::server
