#include "server/net/command_line.h"

#include "server/platform/memory_release.h"
#include "server/net/server.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace norva::server {

namespace {

// The arguments as UTF-8. Windows hands `main` its arguments in the ANSI code page, where a folder named
// in another script loses its characters; the UTF-16 command line keeps them.
std::vector<std::string> utf8Arguments(int argc, char **argv)
{
#ifdef _WIN32
    int count = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) {
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
            if (bytes > 1)
                WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
            args.push_back(std::move(text));
        }
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string> &args, ServerOptions defaults)
{
    CommandLine result{std::move(defaults), false, {}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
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
    if (line.help) {
        std::cout << usage << std::endl;
        return 0;
    }
    if (!line.error.empty()) {
        std::cerr << program << ": " << line.error << "; " << usage << std::endl;
        return exitBadArguments;
    }
#ifndef _WIN32
    // A peer that goes away in the middle of an answer (a phone cancelling a download) must end only its
    // own connection: a write to it then fails with EPIPE instead of killing the process. Set here, since a
    // detached start hands the program the default action whatever its starter had.
    std::signal(SIGPIPE, SIG_IGN);
#endif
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
