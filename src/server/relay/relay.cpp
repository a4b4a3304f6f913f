#include "server/relay/relay.h"

#include "protocol/app_rules.h"
#include "protocol/json_scan.h"

#include <memory>
#include <optional>
#include <string_view>

namespace norva::server {

namespace json = protocol::json;
namespace app = protocol::app;

namespace {

// The PC's own link: a program on this computer that is not a browser's page. Its screen starts empty by
// design, so it is never handed an old text on joining.
bool isPcLink(const EngineLink &link)
{
    return link.loopback && !link.fromWebPage;
}

bool isPcLink(const SocketIoHub &hub, ConnectionId connection)
{
    const EngineLink *link = hub.linkOf(connection);
    return link && isPcLink(*link);
}

} // namespace

Relay::Relay(SocketIoHub &hub)
{
    hub.addNamespace("/", {[this](SocketIoHub &h, const SocketRef &socket, const std::string &) { onConnect(h, socket); },
                           [this](SocketIoHub &h, const SocketRef &from, const protocol::sio::PacketView &packet) {
                               onEvent(h, from, packet);
                           }});
}

void Relay::onEvent(SocketIoHub &hub, const SocketRef &from, const protocol::sio::PacketView &packet)
{
    const json::Scan &args = packet.payload;
    if (args.elements.front().text != app::textEvent || args.elements.size() != 2 || !args.elements[1].text)
        return;
    const std::string &text = *args.elements[1].text;
    // Re-encoded from the decoded text so every receiver gets the same compact form whatever escapes the
    // sender chose.
    hub.broadcast(from.nsp, "[" + json::quote(app::textEvent) + "," + json::quote(text) + "]", from.connection,
                  /*latestOnly=*/true);
    if (!(text == app::pcGreeting && isPcLink(hub, from.connection)))
        lastText = text;
    // A sender that asks is told once the text is held here, and whether the PC's link was there to be
    // handed it (the phone's page: it then knows which of its texts the server and the PC have, whatever
    // happens to the link afterwards). The PC's link asks nothing.
    if (packet.id) {
        const bool pcHeard = hub.hasMember(from.nsp, from.connection, [](const EngineLink &link) { return isPcLink(link); });
        hub.ack(from, *packet.id, pcHeard ? "[true]" : "[false]");
    }
}

void Relay::onConnect(SocketIoHub &hub, const SocketRef &socket)
{
    if (lastText && !isPcLink(hub, socket.connection))
        hub.sendEvent(socket, "[" + json::quote(app::textEvent) + "," + json::quote(*lastText) + "]");
}

} // namespace norva::server
