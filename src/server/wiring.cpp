#include "server/wiring.h"

#include "server/offered/offered_routes.h"
#include "server/page/page_routes.h"
#include "server/pairing/pairing_routes.h"
#include "server/received/upload_routes.h"

namespace norva::server {

std::unique_ptr<WiredServer> wireServer(Routes &routes, PhoneSide &side)
{
    // The shared text's namespace "/" comes with the relay.
    auto wired = std::make_unique<WiredServer>(side);

    // Who may in: one judge for the paired routes, the page, the Socket.IO handshake and its CONNECT.
    routes.setAdmission(wired->admission);
    side.hub.setAdmission(wired->admission);

    // The features and their routes.
    pairing::addRoutes(routes, side.pairing, side.port, [&side] {
        // A reset locks every device out at once: the uploads they started go, and so do their connections
        // (downloads, uploads, keep-alive ones, the relay's).
        side.received.forgetDeviceUploads();
        if (side.dropDevices)
            side.dropDevices();
        side.hub.closeDevices();
    });
    page::addRoutes(routes, side.computerName);
    offered::addRoutes(routes, side.registry, wired->board);
    received::addRoutes(routes, side.received, wired->board);
    wired->pcEvents = pc_status::addRoutes(routes, side.hub, wired->board, side.received, side.schedule);

    // Who hears of what.
    pc_status::PcEvents &pc = *wired->pcEvents;
    side.hub.devicesClosed.connect([&relay = wired->relay] { relay.forgetText(); });
    side.hub.devicesChanged.connect([&pc] { pc.phonesChanged(); });
    wired->board.added.connect([&pc] { pc.transferAdded(); });
    side.received.fileLanded.connect([&pc](const ReceivedFiles::Landed &file) { pc.fileLanded(file); });
    return wired;
}

} // namespace norva::server
