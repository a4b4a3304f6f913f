// How server.exe is put together: its parts, what they share, and every connection between them, in one
// place (wiring.cpp). main.cpp runs it; the fuzz target builds the same server from it.
#pragma once

#include "server/net/routes.h"
#include "server/net/socketio_hub.h"
#include "server/net/transfer_board.h"
#include "server/offered/file_registry.h"
#include "server/pairing/admission.h"
#include "server/pairing/pairing.h"
#include "server/pc_status/pc_status.h"
#include "server/received/received_files.h"
#include "server/relay/relay.h"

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
    // Runs work on the server's thread (Server::schedule); unset where nothing runs one.
    pc_status::Schedule schedule;
    // Runs lengthy work on a worker of its own (Server::runLengthy); unset: at once, where it is asked.
    std::function<void(std::function<void()>)> runLengthy = nullptr;
};

// The parts made beside the side's own.
struct WiredServer
{
    explicit WiredServer(PhoneSide &side) : admission(side.pairing), relay(side.hub) {}
    TransferBoard board;
    pairing::PairingAdmission admission;
    Relay relay;
    std::unique_ptr<pc_status::PcEvents> pcEvents;
};

// Makes the parts that live beside `side`'s, connects them, and adds every feature's routes and Socket.IO
// namespaces, the PC's included. `routes`, `side` and what is returned must outlive the server.
std::unique_ptr<WiredServer> wireServer(Routes &routes, PhoneSide &side);

} // namespace norva::server
