#include "server/pc_status/pc_status.h"

#include "protocol/app_rules.h"
#include "protocol/http_api.h"
#include "protocol/json_scan.h"
#include "server/platform/system.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace norva::server::pc_status {

namespace {

using nlohmann::json;
namespace key = protocol::api::status;
namespace app = protocol::app;

json phonesJson(const SocketIoHub &hub)
{
    // An explicit array, because an empty list must be written as "[]" and not "null": phonesTold
    // starts as "[]" and is compared with this text.
    json phones = json::array();
    for (const auto &peer : hub.devicePeers())
        phones.push_back({{key::address, peer}});
    return phones;
}

json transfersJson(TransferBoard &board)
{
    json transfers = json::array();
    const auto now = std::chrono::steady_clock::now();
    for (const auto &transfer : board.current()) {
        // The rate is the average since the start, not the current speed: 3,000,000 bytes after 2
        // seconds give 1,500,000. With no time elapsed it is 0, which avoids a division by zero.
        const double seconds = std::chrono::duration<double>(now - transfer->started).count();
        // Read once, so that the count and the rate of one entry agree while the transfer goes on.
        const std::uint64_t done = transfer->done;
        transfers.push_back({{key::name, transfer->name},
                             {key::direction, transfer->direction},
                             {key::peer, transfer->peer},
                             {key::size, transfer->size},
                             {key::done, done},
                             {key::bytesPerSecond, seconds > 0 ? static_cast<std::uint64_t>(done / seconds) : 0}});
    }
    return transfers;
}

json landedJson(const ReceivedFiles::Landed &file)
{
    return {{key::name, file.name}, {key::at, file.at}, {key::verified, file.verified}};
}

std::string compact(const json &value)
{
    // Invalid UTF-8 in a name becomes the replacement character; with the default handler dump()
    // would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// [name, argument] as the compact JSON of an EVENT, the argument already in compact JSON.
std::string event(std::string_view name, const std::string &argument)
{
    return "[" + protocol::json::quote(name) + "," + argument + "]";
}

HttpResponse status(const SocketIoHub &hub, TransferBoard &board, ReceivedFiles &received,
                    const HttpRequest &request)
{
    // Stays 0 without a "since"; atoll also gives 0 for text that does not begin with a number.
    std::int64_t since = 0;
    if (const auto value = queryValue(request.query, "since"))
        since = std::atoll(value->c_str());
    json landed = json::array();
    for (const auto &file : received.landedSince(since))
        landed.push_back(landedJson(file));
    return jsonAnswer({{key::phones, phonesJson(hub)},
                       {key::transfers, transfersJson(board)},
                       {key::received, landed},
                       {key::now, nowMilliseconds()}});
}

} // namespace

PcEvents::PcEvents(Routes &routes, SocketIoHub &hub, TransferBoard &board, ReceivedFiles &received,
                   Schedule schedule, std::function<std::string()> pairingInfo)
    : hub(hub), board(board), received(received), schedule(std::move(schedule)), pairingInfo(std::move(pairingInfo))
{
    routes.add({protocol::api::statusRoute, {"GET"}, Access::LoopbackOnly, 16 * 1024, std::nullopt,
                [this](const HttpRequest &r) { return status(this->hub, this->board, this->received, r); }});
    // Nothing to answer: the PC's link listens, and asks the status route for what it missed.
    NamespaceBehaviour pc;
    pc.pcOnly = true;
    // The pairing as it stands goes to the link as it joins; then only its changes.
    pc.onConnect = [this](SocketIoHub &h, const SocketRef &socket, const std::string &) {
        if (!this->pairingInfo)
            return;
        pairingTold = this->pairingInfo();
        h.sendEvent(socket, event(app::pairingEvent, pairingTold));
        lookAtAddresses();
    };
    hub.addNamespace(app::pcNamespace, std::move(pc));
}

std::unique_ptr<PcEvents> addRoutes(Routes &routes, SocketIoHub &hub, TransferBoard &board, ReceivedFiles &received,
                                    Schedule schedule, std::function<std::string()> pairingInfo)
{
    return std::make_unique<PcEvents>(routes, hub, board, received, std::move(schedule), std::move(pairingInfo));
}

void PcEvents::pairingChanged()
{
    if (!pairingInfo)
        return;
    std::string info = pairingInfo();
    if (info == pairingTold)
        return;
    pairingTold = std::move(info);
    hub.broadcast(app::pcNamespace, event(app::pairingEvent, pairingTold), 0);
}

// While the PC's link listens, its addresses are looked at now and then; nobody looks while nobody listens.
void PcEvents::lookAtAddresses()
{
    if (addressLookPending || !schedule)
        return;
    addressLookPending = true;
    later(addressLookPeriod, [this] {
        addressLookPending = false;
        if (!hub.hasMembers(app::pcNamespace))
            return;
        pairingChanged();
        lookAtAddresses();
    });
}

void PcEvents::phonesChanged()
{
    tellPhones();
}

void PcEvents::transferAdded()
{
    later(std::chrono::milliseconds::zero(), [this] { lookAtTransfers(); });
}

void PcEvents::fileLanded(const ReceivedFiles::Landed &file)
{
    later(std::chrono::milliseconds::zero(), [this, file] {
        hub.broadcast(app::pcNamespace, event(app::landedEvent, compact(landedJson(file))), 0);
    });
}

// Without a schedule, delayed work is dropped, so callers must not count on it running.
void PcEvents::later(std::chrono::milliseconds delay, std::function<void()> work)
{
    if (schedule)
        schedule(delay, std::move(work));
    else if (delay <= std::chrono::milliseconds::zero())
        work(); // no server thread to hand it to (a server driven by hand)
}

void PcEvents::tellPhones()
{
    std::string phones = compact(phonesJson(hub));
    if (phones == phonesTold)
        return;
    phonesTold = std::move(phones);
    hub.broadcast(app::pcNamespace, event(app::phonesEvent, phonesTold), 0);
}

void PcEvents::lookAtTransfers()
{
    if (lookPending)
        return; // the next look, due soon, sees this transfer too
    const auto now = std::chrono::steady_clock::now();
    if (schedule && now < lastLook + lookPeriod) {
        lookPending = true;
        later(std::chrono::duration_cast<std::chrono::milliseconds>(lastLook + lookPeriod - now) +
                  std::chrono::milliseconds(1),
              [this] {
                  lookPending = false;
                  tellTransfers();
              });
        return;
    }
    tellTransfers();
}

void PcEvents::tellTransfers()
{
    lastLook = std::chrono::steady_clock::now();
    const json transfers = transfersJson(board);
    // While anything moves, one look every quarter second; with nothing under way, no look at all until the
    // next transfer starts. However many start, the PC hears at most one list per period.
    if (!transfers.empty() && !lookPending && schedule) {
        lookPending = true;
        later(lookPeriod, [this] {
            lookPending = false;
            tellTransfers();
        });
    }
    std::string told = compact(transfers);
    if (told == transfersTold)
        return;
    transfersTold = std::move(told);
    hub.broadcast(app::pcNamespace, event(app::transfersEvent, transfersTold), 0);
}

} // namespace norva::server::pc_status
