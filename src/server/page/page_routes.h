// The phone's page: "/" (which also takes the pairing link's token into a cookie), its files, and the PC's
// name it shows (/api/info).
#pragma once

#include "server/net/routes.h"
#include "server/pairing/pairing.h"

#include <string>

namespace norva::server::page {

void addRoutes(Routes &routes, std::string computerName);

} // namespace norva::server::page
