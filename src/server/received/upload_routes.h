// The routes a paired phone sends files with: an upload is started (POST /api/uploads), its bytes sent in
// one or more PUTs from any offset the server holds, asked after (GET) or given up (DELETE).
#pragma once

#include "server/net/routes.h"
#include "server/net/transfer_board.h"
#include "server/received/received_files.h"

namespace norva::server::received {

void addRoutes(Routes &routes, ReceivedFiles &received, TransferBoard &board);

} // namespace norva::server::received
