// server.exe: the companion server the desktop client launches.
#include "server/net/command_line.h"
#include "server/net/server.h"
#include "server/platform/system.h"
#include "server/wiring.h"

#include <memory>

// Holds the server's state for the whole run and gives runServer a setup callback, which builds
// the parts that depend on the options and the server, then wires the routes.
int main(int argc, char **argv)
{
    using namespace norva::server;
    FileRegistry files;
    Routes routes;
    SocketIoHub hub;

    // Null until setup fills them; declared out here to outlive that call. Destruction runs in
    // reverse, so wired goes before phones, and phones before the pairing and received it was
    // built from.
    std::unique_ptr<Pairing> pairing;
    std::unique_ptr<ReceivedFiles> received;
    std::unique_ptr<PhoneSide> phones;
    std::unique_ptr<WiredServer> wired;
    const auto setup = [&](const ServerOptions &options, Server &server) {
        const auto config =
            options.configFolder.empty() ? defaultConfigFolder() : pathFromUtf8(options.configFolder);
        pairing = std::make_unique<Pairing>(config / "pairing-token");
        received = std::make_unique<ReceivedFiles>(
            options.receivedFolder.empty() ? defaultReceivedFolder() : pathFromUtf8(options.receivedFolder));
        // These callbacks hold server by reference, so they may run only while it exists.
        phones.reset(new PhoneSide{files, *received, *pairing, hub, computerName(), [&server] { return server.port(); },
                                   [&server] { server.closeDeviceConnections(); },
                                   [&server](auto delay, auto work) { server.schedule(delay, std::move(work)); },
                                   [&server](std::function<void()> work) { server.runLengthy(std::move(work)); }});
        wired = wireServer(routes, *phones);
    };
    return runServer("server.exe", argc, argv, ServerOptions{}, routes, hub, setup);
}
