// The phone's side of the server and the PC's view of it: the routes a paired phone uses (the PC's name, the
// offered files and their download, uploads into the received folder) and the loopback routes that give
// the PC client the pairing QR code's content, a pairing reset, and what the phones are doing.
#pragma once

#include "server/file_registry.h"
#include "server/pairing.h"
#include "server/routes.h"
#include "server/socketio_hub.h"
#include "server/transfers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norva::server {

// Transfers under way, for the PC's screen. Entries go away with the transfer that owns them.
class TransferBoard
{
public:
    std::shared_ptr<TransferProgress> add(std::string name, std::string direction, std::string peer,
                                          std::uint64_t size, std::uint64_t done = 0);
    std::vector<std::shared_ptr<TransferProgress>> current();

private:
    std::mutex guard;
    std::vector<std::weak_ptr<TransferProgress>> entries;
};

struct PhoneSide
{
    FileRegistry &registry;
    ReceivedFiles &received;
    Pairing &pairing;
    SocketIoHub &hub;
    std::string computerName;
    std::function<std::uint16_t()> port;
    // Ends every connection of every other device at once (on the server's thread).
    std::function<void()> dropDevices;
    TransferBoard board;
};

void addPhoneRoutes(Routes &routes, PhoneSide &side);

// The PC's name as the dashboard shows it: COMPUTERNAME, else the host name, else "Unknown".
std::string computerName();

} // namespace norva::server
