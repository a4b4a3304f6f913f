// The PC's routes of pairing: the QR code's content, and a reset. (Who may in is admission.h's.)
#pragma once

#include "server/net/routes.h"
#include "server/pairing/pairing.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norva::server::pairing {

// The pairing route's answer as it stands, compact: the token and this PC's addresses, each with the link a
// phone opens (`port`: the one phones reach the server on).
std::string infoJson(Pairing &pairing, const std::function<std::uint16_t()> &port);

// `port`: the port phones reach the server on. `onReset`: what else a reset ends (the devices' uploads and
// connections).
void addRoutes(Routes &routes, Pairing &pairing, std::function<std::uint16_t()> port,
               std::function<void()> onReset);

} // namespace norva::server::pairing
