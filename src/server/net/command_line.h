#pragma once

#include "server/net/server_options.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norva::server {

struct CommandLine
{
    ServerOptions options;
    bool help = false;
    std::string error; // non-empty when the arguments were not understood
};

// --port N (0 picks a free port), --host ADDR; `defaults` supplies everything else.
CommandLine parseCommandLine(const std::vector<std::string> &args, ServerOptions defaults);

// Exit codes. The client tells only "the port is in use" apart from the rest.
inline constexpr int exitBadArguments = 1;
inline constexpr int exitAddressInUse = 2;
inline constexpr int exitBadAddress = 3; // --host is not an address, or not one of this machine's
inline constexpr int exitCannotListen = 4;
inline constexpr int exitSetupFailed = 5; // e.g. the received folder cannot be made

// Runs a server on the hub and routes until SIGINT/SIGTERM: prints "listening on ADDR:PORT" first, or one
// line on stderr and returns one of the codes above when it cannot listen.
// `setup` runs once the server listens and before it announces itself; a failure it throws ends the program
// with one line on stderr.
class Routes;
class SocketIoHub;
class Server;
int runServer(const std::string &program, int argc, char **argv, ServerOptions defaults, Routes &routes,
              SocketIoHub &hub, std::function<void(const ServerOptions &, Server &)> setup = {});

} // namespace norva::server
