/*
 * Keeps two maps that mirror each other: the namespaces each connection has joined, and the
 * members of each namespace. Joining, leaving and detaching must change both together, or
 * broadcasts would reach the wrong connections. A connection is attached first, its packets then
 * come in through onMessage(), and answers leave as frames through its link. Calling a link or a
 * behaviour may end the connection, so code that goes on afterwards looks it up again by id
 * instead of keeping a reference.
 */
#include "server/net/socketio_hub.h"

#include "server/net/device_admission.h"

#include <algorithm>

#include "server/net/websocket_frames.h"

#include <array>
#include <random>

namespace norva::server {

namespace sio = protocol::sio;

// The alphabet has 64 characters, so picks 0 to 63 cover 'A' to '_' and never reach the
// terminating null. The generator is one static object without a lock: calls must not overlap on
// two threads.
std::string randomId()
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::string id(20, 'A');
    std::uniform_int_distribution<int> pick(0, 63);
    for (auto &c : id)
        c = alphabet[pick(generator)];
    return id;
}

// The encoded bytes sit behind a shared pointer, so copies of the frame given to many connections
// share one buffer.
Frame makeFrame(std::string_view engineIoPacket, bool latestOnly)
{
    return {std::make_shared<const std::string>(ws::encodeFrame(ws::Opcode::Text, engineIoPacket)), latestOnly};
}

// Registering a name again replaces its behaviour and keeps the members it has.
void SocketIoHub::addNamespace(const std::string &nsp, NamespaceBehaviour behaviour)
{
    namespaces[nsp].behaviour = std::move(behaviour);
}

// Ids count up from 1 and are not reused, so a stale id finds nothing and 0 can stand for no
// connection.
ConnectionId SocketIoHub::attach(EngineLink link)
{
    const ConnectionId id = nextConnection++;
    connections[id].link = std::move(link);
    return id;
}

// An unknown id is ignored, so a second detach of the same connection is harmless. The link is
// moved out and the entry erased before the listeners are told, so a listener that asks
// devicePeers() no longer finds this connection.
void SocketIoHub::detach(ConnectionId connection)
{
    const auto found = connections.find(connection);
    if (found == connections.end())
        return;
    for (const auto &[nsp, sid] : found->second.sids)
        namespaces[nsp].members.erase(connection);
    const bool joined = !found->second.sids.empty();
    const EngineLink link = std::move(found->second.link);
    connections.erase(found);
    if (joined)
        tellDevicesChanged(link);
}

void SocketIoHub::tellDevicesChanged(const EngineLink &link)
{
    if (!link.loopback)
        devicesChanged();
}

const EngineLink *SocketIoHub::linkOf(ConnectionId connection) const
{
    const auto found = connections.find(connection);
    return found == connections.end() ? nullptr : &found->second.link;
}

bool SocketIoHub::hasNamespace(ConnectionId connection) const
{
    const auto found = connections.find(connection);
    return found != connections.end() && !found->second.sids.empty();
}

void SocketIoHub::send(ConnectionId connection, const sio::Packet &packet)
{
    const auto found = connections.find(connection);
    if (found != connections.end())
        found->second.link.send(makeFrame(sio::encodeFrame(packet)));
}

std::vector<std::string> SocketIoHub::devicePeers() const
{
    std::vector<std::string> peers;
    for (const auto &[id, connection] : connections)
        if (!connection.link.loopback && !connection.sids.empty() &&
            std::find(peers.begin(), peers.end(), connection.link.peer) == peers.end())
            peers.push_back(connection.link.peer);
    return peers;
}

void SocketIoHub::closeDevices()
{
    // The ids are gathered first because fail() erases from the map this loop walks.
    std::vector<ConnectionId> devices;
    for (const auto &[id, connection] : connections)
        if (!connection.link.loopback)
            devices.push_back(id);
    for (const auto id : devices)
        fail(id);
    devicesClosed();
}

void SocketIoHub::fail(ConnectionId connection)
{
    const auto found = connections.find(connection);
    if (found == connections.end())
        return;
    // The callback is copied out since detach() destroys the link that holds it. Detaching comes
    // first, so whatever close() calls back into finds the connection already gone.
    auto close = found->second.link.close;
    detach(connection);
    if (close)
        close();
}

void SocketIoHub::onMessage(ConnectionId connection, std::string_view text)
{
    const auto found = connections.find(connection);
    if (found == connections.end())
        return;
    auto decoded = sio::decodeView(text);
    if (std::holds_alternative<protocol::DecodeError>(decoded)) {
        fail(connection);
        return;
    }
    const auto &packet = std::get<sio::PacketView>(decoded);
    const std::string nsp(packet.nsp);
    const auto joinedAs = found->second.sids.find(nsp);
    const bool joined = joinedAs != found->second.sids.end();

    // Like the reference server: CONNECT only for a namespace not joined yet, anything else only for a
    // joined one; every other combination is a broken peer.
    if (packet.type == sio::PacketType::Connect && !joined) {
        connectNamespace(connection, packet);
        return;
    }
    if (packet.type == sio::PacketType::Connect || !joined) {
        fail(connection);
        return;
    }
    switch (packet.type) {
    // Leaving the last namespace does not close the connection; it stays attached and may send
    // CONNECT again.
    case sio::PacketType::Disconnect:
        leaveNamespace(connection, nsp);
        return;
    case sio::PacketType::Event: {
        auto &space = namespaces[nsp];
        if (!space.behaviour.onEvent)
            return;
        // The socket carries its own copies of the names, so it stays valid even if the handler
        // ends the connection.
        const SocketRef socket{connection, nsp, joinedAs->second};
        space.behaviour.onEvent(*this, socket, packet);
        return;
    }
    default:
        return; // acknowledgements and errors from a peer need no answer here
    }
}

// An unknown namespace or one reserved for the PC costs the peer only an error packet, and the
// connection stays open. A device that fails admission also loses its connection.
void SocketIoHub::connectNamespace(ConnectionId connection, const sio::PacketView &packet)
{
    const std::string nsp(packet.nsp);
    const auto space = namespaces.find(nsp);
    if (space == namespaces.end()) {
        send(connection, {sio::PacketType::ConnectError, nsp, std::nullopt, R"({"message":"Invalid namespace"})"});
        return;
    }
    const EngineLink &link = connections[connection].link;
    if (space->second.behaviour.pcOnly && (!link.loopback || link.fromWebPage)) {
        send(connection, {sio::PacketType::ConnectError, nsp, std::nullopt,
                          R"({"message":"this namespace serves only the PC's own app"})"});
        return;
    }
    if (!link.loopback && !(admission && admission->admitsConnect(link, packet.data))) {
        send(connection, {sio::PacketType::ConnectError, nsp, std::nullopt,
                          R"({"message":"not paired: scan the QR code shown on the PC"})"});
        // The error has to be sent before this: fail() drops the entry, and send() does nothing
        // for an id it cannot find.
        fail(connection);
        return;
    }
    const SocketRef socket{connection, nsp, randomId()};
    // Read before the new sid is stored, after which the map is no longer empty.
    const bool first = connections[connection].sids.empty();
    connections[connection].sids[nsp] = socket.sid;
    space->second.members[connection] = socket.sid;
    // Both maps are filled and the sid is sent before onConnect runs, so events the behaviour
    // sends to this socket follow the CONNECT answer.
    send(connection,
         {sio::PacketType::Connect, nsp, std::nullopt, "{\"sid\":" + protocol::json::quote(socket.sid) + "}"});
    if (space->second.behaviour.onConnect)
        space->second.behaviour.onConnect(*this, socket,
                                          packet.data.empty() ? std::string("{}") : std::string(packet.data));
    // Sending or onConnect may have ended the connection. The link is then null and nothing is
    // told here, since detach() saw a joined connection and has already told it.
    if (first) {
        if (const EngineLink *joined = linkOf(connection))
            tellDevicesChanged(*joined);
    }
}

// Call only for a connection that has joined the namespace: the lookups with [] would create an
// entry for an unknown id.
void SocketIoHub::leaveNamespace(ConnectionId connection, const std::string &nsp)
{
    auto &sids = connections[connection].sids;
    sids.erase(nsp);
    namespaces[nsp].members.erase(connection);
    if (sids.empty()) {
        if (const EngineLink *left = linkOf(connection))
            tellDevicesChanged(*left);
    }
}

void SocketIoHub::sendEvent(const SocketRef &socket, const std::string &arrayJson)
{
    send(socket.connection, {sio::PacketType::Event, socket.nsp, std::nullopt, arrayJson});
}

void SocketIoHub::ack(const SocketRef &socket, std::uint64_t id, const std::string &arrayJson)
{
    send(socket.connection, {sio::PacketType::Ack, socket.nsp, id, arrayJson});
}

void SocketIoHub::broadcast(const std::string &nsp, const std::string &arrayJson, ConnectionId except,
                            bool latestOnly)
{
    deliver(nsp, arrayJson, except, latestOnly, false);
}

void SocketIoHub::broadcastToPages(const std::string &nsp, const std::string &arrayJson)
{
    // No connection has id 0, so nobody is left out as the sender.
    deliver(nsp, arrayJson, 0, false, true);
}

bool SocketIoHub::hasMembers(const std::string &nsp) const
{
    const auto space = namespaces.find(nsp);
    return space != namespaces.end() && !space->second.members.empty();
}

bool SocketIoHub::hasMember(const std::string &nsp, ConnectionId except,
                            const std::function<bool(const EngineLink &)> &which) const
{
    const auto space = namespaces.find(nsp);
    if (space == namespaces.end())
        return false;
    for (const auto &[connection, sid] : space->second.members) {
        // The excepted connection gets a null link and is passed over just like one that is gone,
        // so `which` is not called for either.
        const EngineLink *link = connection == except ? nullptr : linkOf(connection);
        if (link && which(*link))
            return true;
    }
    return false;
}

// The event is encoded once and the same frame goes to each recipient, so the cost of encoding
// does not grow with the number of members.
void SocketIoHub::deliver(const std::string &nsp, const std::string &arrayJson, ConnectionId except, bool latestOnly,
                          bool pagesOnly)
{
    const auto space = namespaces.find(nsp);
    if (space == namespaces.end())
        return;
    const Frame frame =
        makeFrame(sio::encodeFrame({sio::PacketType::Event, nsp, std::nullopt, arrayJson}), latestOnly);
    // Sending may close a connection and change the member list: collect the recipients first.
    std::vector<ConnectionId> recipients;
    recipients.reserve(space->second.members.size());
    for (const auto &[member, sid] : space->second.members) {
        if (member == except)
            continue;
        // Only a loopback link that is not a web page is skipped here; a phone passes, and so does
        // a browser page on the PC.
        if (pagesOnly) {
            const auto found = connections.find(member);
            if (found == connections.end() || (found->second.link.loopback && !found->second.link.fromWebPage))
                continue; // the PC's own link
        }
        recipients.push_back(member);
    }
    for (const auto member : recipients) {
        // Sending to an earlier recipient may have removed this one, so each id is looked up again
        // just before use.
        const auto found = connections.find(member);
        if (found != connections.end())
            found->second.link.send(frame);
    }
}

} // namespace norva::server
