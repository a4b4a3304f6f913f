/*
 * Takes a server program from its argument list to a running server. Parsing lays the arguments
 * over the caller's defaults and stops at the first one it cannot use, leaving the reason as error
 * text. Running then prints the usage or that error, or goes on to listen, do the caller's setup,
 * announce the endpoint and serve. A failed parse, listen or setup returns its own exit code, so
 * the announcement appears only after all three succeed.
 */
#include "server/net/command_line.h"

#include "server/platform/memory_release.h"
#include "server/platform/system.h"
#include "server/net/server.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>


namespace norva::server {

CommandLine parseCommandLine(const std::vector<std::string> &args, ServerOptions defaults)
{
    CommandLine result{std::move(defaults), false, {}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a later bad argument can still set the error as well.
            result.help = true;
        } else if (arg == "--received" || arg == "--config") {
            if (i + 1 >= args.size()) {
                result.error = arg + " needs a value";
                return result;
            }
            (arg == "--received" ? result.options.receivedFolder : result.options.configFolder) = args[++i];
        } else if (arg == "--port" || arg == "--host") {
            if (i + 1 >= args.size()) {
                result.error = arg + " needs a value";
                return result;
            }
            const std::string &value = args[++i];
            if (arg == "--host") {
                result.options.host = value;
                continue;
            }
            unsigned port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            // The number must fill the whole value: "80x" stops early and an empty value yields an
            // error code. The range test has to precede the 16-bit cast, which would turn 70000
            // into 4464.
            if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
                result.error = "invalid port \"" + value + "\"";
                return result;
            }
            result.options.port = static_cast<std::uint16_t>(port);
        } else {
            result.error = "unknown argument \"" + arg + "\"";
            return result;
        }
    }
    return result;
}

int runServer(const std::string &program, int argc, char **argv, ServerOptions defaults, Routes &routes,
              SocketIoHub &hub, std::function<void(const ServerOptions &, Server &)> setup)
{
    const std::vector<std::string> args = utf8Arguments(argc, argv);
    const CommandLine line = parseCommandLine(args, std::move(defaults));
    const std::string usage = "usage: " + program + " [--host ADDR] [--port N] [--received DIR] [--config DIR]   (default " +
                              line.options.host + ":" + std::to_string(line.options.port) + ")";
    // Tested before the error, so help combined with a bad argument still prints the usage and
    // returns 0.
    if (line.help) {
        std::cout << usage << std::endl;
        return 0;
    }
    if (!line.error.empty()) {
        std::cerr << program << ": " << line.error << "; " << usage << std::endl;
        return exitBadArguments;
    }
    // Set here, since a detached start hands the program the default action whatever its starter had.
    ignoreBrokenPipes();
    returnLargeBuffersAtOnce();
    Server server(line.options, routes, hub);
    if (const auto error = server.listen()) {
        std::cerr << program << ": " << error->message << std::endl;
        switch (error->kind) {
        case Server::ListenError::Kind::AddressInUse:
            return exitAddressInUse;
        case Server::ListenError::Kind::BadAddress:
            return exitBadAddress;
        case Server::ListenError::Kind::Other:
            break;
        }
        return exitCannotListen;
    }
    // An empty function would throw when called, and the default argument is empty, so callers
    // without setup skip this.
    if (setup) {
        try {
            setup(line.options, server);
        } catch (const std::exception &e) {
            std::cerr << program << ": " << e.what() << std::endl;
            return exitSetupFailed;
        }
    }
    server.stopOnSignals();
    std::cout << "listening on " << server.endpoint() << std::endl; // endl flushes: starters wait for it
    server.run();
    return 0;
}

} // namespace norva::server
