// Pairing as the rest of the server meets it: who may in (HTTP routes, the Socket.IO handshake and its
// CONNECT payload all ask the one admission below), and the PC's routes for the QR code's content and a reset.
#pragma once

#include "server/net/routes.h"
#include "server/net/socketio_hub.h"
#include "server/pairing/pairing.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norva::server::pairing {

// Nothing when `token`, presented by `peer`, is the current one; otherwise the refusal: 401 (clearing a
// stale token cookie when a wrong one was shown) or 429 while the device is throttled.
std::optional<HttpResponse> admission(Pairing &pairing, std::string_view token, const std::string &peer);

// `port`: the port phones reach the server on. `onReset`: what else a reset ends (the devices' uploads and
// connections).
void addRoutes(Routes &routes, SocketIoHub &hub, Pairing &pairing, std::function<std::uint16_t()> port,
               std::function<void()> onReset);

} // namespace norva::server::pairing
