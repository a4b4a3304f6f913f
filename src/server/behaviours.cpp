#include "server/behaviours.h"

namespace norva::server {

namespace json = protocol::json;

namespace {

// The raw JSON of the arguments after the event name, joined back into an array body: "a,b,c".
std::string joinArguments(const json::Scan &args)
{
    std::string out;
    for (std::size_t i = 1; i < args.elements.size(); ++i) {
        if (i > 1)
            out += ',';
        out += args.elements[i].raw;
    }
    return out;
}

void relayMessage(SocketIoHub &hub, const SocketRef &from, const protocol::sio::PacketView &packet)
{
    const json::Scan &args = packet.payload;
    if (args.elements.front().text != "message" || args.elements.size() != 2 || !args.elements[1].text)
        return;
    // Re-encoded from the decoded text so every receiver gets the same compact form whatever escapes the
    // sender chose.
    hub.broadcast(from.nsp, "[\"message\"," + json::quote(*args.elements[1].text) + "]", from.connection,
                  /*latestOnly=*/true);
}

void fixtureEvent(SocketIoHub &hub, const SocketRef &socket, const protocol::sio::PacketView &packet)
{
    const json::Scan &args = packet.payload;
    const auto &name = args.elements.front().text;
    if (name == "message") {
        const std::string rest = joinArguments(args);
        hub.sendEvent(socket, "[\"message-back\"" + (rest.empty() ? "" : "," + rest) + "]");
    } else if (name == "message-with-ack" && packet.id) {
        hub.ack(socket, *packet.id, "[" + joinArguments(args) + "]");
    }
}

} // namespace

void installRelay(SocketIoHub &hub)
{
    hub.addNamespace("/", {nullptr, relayMessage});
}

void installConformanceFixture(SocketIoHub &hub)
{
    const NamespaceBehaviour behaviour{[](SocketIoHub &h, const SocketRef &socket, const std::string &auth) {
                                           h.sendEvent(socket, "[\"auth\"," + auth + "]");
                                       },
                                       fixtureEvent};
    hub.addNamespace("/", behaviour);
    hub.addNamespace("/custom", behaviour);
}

} // namespace norva::server
