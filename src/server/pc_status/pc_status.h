// What the PC's screen shows of the phones: the phones connected, the transfers under way and the files
// that landed. The PC's own link hears of them as they happen, as events in the namespace "/pc" (loopback
// only, see protocol/app_rules.h); GET /api/pc/status (loopback only) answers with all of it at once, and
// with the files that landed since a given time, for a link that was away.
#pragma once

#include "server/net/routes.h"
#include "server/net/socketio_hub.h"
#include "server/net/transfer_board.h"
#include "protocol/app_rules.h"
#include "server/received/received_files.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace norva::server::pc_status {

// Runs work on the server's thread after a delay (at once for zero); callable from any thread.
using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Adds the status route and the namespace "/pc", and tells the PC's link of each change it hears of. Lives
// as long as the server runs.
class PcEvents
{
public:
    // `pairingInfo`: the pairing route's answer as it stands (compact JSON).
    PcEvents(Routes &routes, SocketIoHub &hub, TransferBoard &board, ReceivedFiles &received, Schedule schedule,
             std::function<std::string()> pairingInfo);
    PcEvents(const PcEvents &) = delete;
    PcEvents &operator=(const PcEvents &) = delete;

    // What the PC's link is told of. Each may be called on any thread; the telling happens on the server's.
    void phonesChanged(); // the hub's devices changed (on the server's thread)
    void transferAdded();
    void fileLanded(const ReceivedFiles::Landed &file);
    // The pairing may have changed (a reset): told when it did. On the server's thread.
    void pairingChanged();

    // How often the PC's addresses are looked at while its link listens: an adapter that comes or goes
    // changes the QR code's addresses.
    static constexpr std::chrono::milliseconds addressLookPeriod{3000};

private:
    void tellPhones();
    // A transfer started: the list is told now, or at the next look when one was told less than a period ago.
    void lookAtTransfers();
    void tellTransfers();
    void later(std::chrono::milliseconds delay, std::function<void()> work);
    void lookAtAddresses();

    SocketIoHub &hub;
    TransferBoard &board;
    ReceivedFiles &received;
    Schedule schedule;
    // What the PC was told last (the events' JSON), so that nothing is told twice.
    std::string phonesTold = "[]";
    std::string transfersTold = "[]";
    std::function<std::string()> pairingInfo;
    std::string pairingTold;
    bool addressLookPending = false;
    bool lookPending = false; // a look at the transfers is scheduled
    static constexpr std::chrono::milliseconds lookPeriod{1000 / protocol::app::progressPerSecond};
    std::chrono::steady_clock::time_point lastLook;
};

// The part's one registration: the status route and the namespace "/pc". The object returned is what the
// PC's link hears from; it must live as long as the server runs.
std::unique_ptr<PcEvents> addRoutes(Routes &routes, SocketIoHub &hub, TransferBoard &board, ReceivedFiles &received,
                                    Schedule schedule, std::function<std::string()> pairingInfo);

} // namespace norva::server::pc_status
