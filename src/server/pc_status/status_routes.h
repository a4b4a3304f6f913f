// What the PC's screen shows of the phones: the phones connected, the transfers under way and the files
// that landed, on request (GET /api/pc/status, loopback only).
#pragma once

#include "server/net/routes.h"
#include "server/net/socketio_hub.h"
#include "server/net/transfer_board.h"
#include "server/received/received_files.h"

namespace norva::server::pc_status {

void addRoutes(Routes &routes, SocketIoHub &hub, TransferBoard &board, ReceivedFiles &received);

} // namespace norva::server::pc_status
