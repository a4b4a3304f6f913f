/*
 * Registers the features' routes on one table, handing them shared state from a single PhoneSide.
 */
#include "server/wiring.h"

#include "server/offered/offered_routes.h"
#include "server/page/page_routes.h"
#include "server/pairing/pairing_routes.h"
#include "server/received/upload_routes.h"

namespace norva::server {

void addServerRoutes(Routes &routes, PhoneSide &side)
{
    // The callback captures side by reference, so side must outlive every copy of it; uploads are
    // forgotten before dropDevices, which may be unset, and the hub end connections.
    pairing::addRoutes(routes, side.hub, side.pairing, side.port, [&side] {
        side.received.forgetDeviceUploads();
        if (side.dropDevices)
            side.dropDevices();
        side.hub.closeDevices();
    });
    page::addRoutes(routes, side.pairing, side.computerName);
    offered::addRoutes(routes, side.registry, side.board);
    received::addRoutes(routes, side.received, side.board);
    side.pcEvents = pc_status::addRoutes(routes, side.hub, side.board, side.received, side.schedule);
}

} // namespace norva::server
