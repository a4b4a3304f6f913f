/*
 * Answers a status request with a snapshot gathered on the spot: connected phones, running
 * transfers, files landed since the caller's time, and the PC's clock. Nothing is kept between
 * requests, so each answer stands by itself.
 */
#include "server/pc_status/status_routes.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

namespace norva::server::pc_status {

namespace {

using nlohmann::json;

// Holds references only: the hub, the board and the received files must outlive the route that
// carries a copy of this.
struct StatusSide
{
    SocketIoHub &hub;
    TransferBoard &board;
    ReceivedFiles &received;
};

HttpResponse status(const StatusSide &side, const HttpRequest &request)
{
    // A missing or non-numeric "since" counts as 0.
    std::int64_t since = 0;
    if (const auto value = queryValue(request.query, "since"))
        since = std::atoll(value->c_str());
    json phones = json::array();
    for (const auto &peer : side.hub.devicePeers())
        phones.push_back({{"address", peer}});
    json transfers = json::array();
    const auto now = std::chrono::steady_clock::now();
    for (const auto &transfer : side.board.current()) {
        // Measured on the steady clock, so setting the PC's clock does not distort the rate: 500
        // bytes in 0.5 seconds give 1000.
        const double seconds = std::chrono::duration<double>(now - transfer->started).count();
        const std::uint64_t done = transfer->done;
        transfers.push_back({{"name", transfer->name},
                             {"direction", transfer->direction},
                             {"peer", transfer->peer},
                             {"size", transfer->size},
                             {"done", done},
                             {"bytesPerSecond", seconds > 0 ? static_cast<std::uint64_t>(done / seconds) : 0}});
    }
    json received = json::array();
    for (const auto &file : side.received.landedSince(since))
        received.push_back({{"name", file.name}, {"at", file.at}, {"verified", file.verified}});
    // Wall-clock milliseconds since the epoch, unlike the steady time above, which has no meaning
    // outside this PC.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return jsonAnswer({{"phones", phones}, {"transfers", transfers}, {"received", received}, {"now", nowMs}});
}

} // namespace

void addRoutes(Routes &routes, SocketIoHub &hub, TransferBoard &board, ReceivedFiles &received)
{
    const StatusSide side{hub, board, received};
    // Captured by value, since the local side is gone once this function returns.
    routes.add({"/api/pc/status", {"GET"}, Access::LoopbackOnly, 16 * 1024, std::nullopt,
                [side](const HttpRequest &r) { return status(side, r); }});
}

} // namespace norva::server::pc_status
