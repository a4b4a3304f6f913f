#include "server/wiring.h"

#include "server/offered/offered_routes.h"
#include "server/page/page_routes.h"
#include "server/pairing/pairing_routes.h"
#include "server/received/upload_routes.h"

#include "protocol/app_rules.h"
#include "protocol/json_scan.h"

namespace norva::server {

std::unique_ptr<WiredServer> wireServer(Routes &routes, PhoneSide &side)
{
    // The shared text's namespace "/" comes with the relay.
    auto wired = std::make_unique<WiredServer>(side);

    // Who may in: one judge for the paired routes, the page, the Socket.IO handshake and its CONNECT.
    routes.setAdmission(wired->admission);
    side.hub.setAdmission(wired->admission);

    // The features and their routes.
    WiredServer *parts = wired.get();
    pairing::addRoutes(routes, side.pairing, side.port, [&side, parts] {
        // A reset locks every device out at once: the uploads they started go, and so do their connections
        // (downloads, uploads, keep-alive ones, the relay's). The PC's link hears of the new code.
        side.received.forgetDeviceUploads();
        if (side.dropDevices)
            side.dropDevices();
        side.hub.closeDevices();
        parts->pcEvents->pairingChanged();
    });
    page::addRoutes(routes, side.computerName);
    offered::addRoutes(routes, side.registry, wired->board);
    received::addRoutes(routes, side.received, wired->board);
    wired->pcEvents = pc_status::addRoutes(routes, side.hub, wired->board, side.received, side.schedule,
                                           [&side] { return pairing::infoJson(side.pairing, side.port); });

    // Who hears of what.
    pc_status::PcEvents &pc = *wired->pcEvents;
    side.hub.devicesClosed.connect([&relay = wired->relay] { relay.forgetText(); });
    side.hub.devicesChanged.connect([&pc] { pc.phonesChanged(); });
    wired->board.added.connect([&pc] { pc.transferAdded(); });
    side.received.fileLanded.connect([&pc](const ReceivedFiles::Landed &file) { pc.fileLanded(file); });
    // The phones' pages hear that the offered files changed, with the tag their list has now, and ask for
    // the list then. The tag takes a look at every file: on a worker of its own, so that the change's own
    // answer does not wait for it.
    side.registry.changed.connect([&side] {
        const auto tellTag = [&side] {
            std::string told = "[" + protocol::json::quote(protocol::app::offeredEvent) + "," +
                               protocol::json::quote(offered::listTag(side.registry)) + "]";
            const auto tell = [&side, told = std::move(told)] { side.hub.broadcastToPages("/", told); };
            if (side.schedule)
                side.schedule(std::chrono::milliseconds::zero(), tell);
            else
                tell(); // no server thread to hand it to (a server driven by hand)
        };
        if (side.runLengthy)
            side.runLengthy(tellTag);
        else
            tellTag();
    });
    return wired;
}

} // namespace norva::server
