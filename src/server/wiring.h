// How server.exe puts its features together: what they share, and one line per feature that adds its
// routes. main.cpp runs it; the fuzz target builds the same server from it.
#pragma once

#include "server/net/routes.h"
#include "server/net/socketio_hub.h"
#include "server/net/transfer_board.h"
#include "server/offered/file_registry.h"
#include "server/pc_status/pc_status.h"
#include "server/pairing/pairing.h"
#include "server/received/received_files.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace norva::server {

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
    // Runs work on the server's thread (Server::schedule); unset where nothing runs one.
    pc_status::Schedule schedule;
    std::unique_ptr<pc_status::PcEvents> pcEvents;
};

// Every feature's routes and Socket.IO admission, the PC's routes included.
void addServerRoutes(Routes &routes, PhoneSide &side);

} // namespace norva::server
