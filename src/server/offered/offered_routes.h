// The offered files' routes: the PC registers paths; a paired phone lists them, downloads one, or downloads a
// dropped folder as one ZIP.
#pragma once

#include "server/net/routes.h"
#include "server/net/transfer_board.h"
#include "server/offered/file_registry.h"

namespace norva::server::offered {

// The PC's routes (see addFileRoutes) and the phones': /api/files (the list), /api/files/<id> (one file, with
// ranges) and /api/folders/<id>.zip. Downloads are listed on `board` while they last.
void addRoutes(Routes &routes, FileRegistry &registry, TransferBoard &board);

// The tag of the list a page asks for (with its groups) as it stands now, the compressed copy's aside: one
// look at the disk per offered file.
std::string listTag(FileRegistry &registry);

} // namespace norva::server::offered
