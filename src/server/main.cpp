// server.exe: the companion server the desktop client launches.
#include "server/behaviours.h"
#include "server/command_line.h"
#include "server/file_registry.h"
#include "server/phone_routes.h"
#include "server/server.h"

#include <nlohmann/json.hpp>

#include <memory>

int main(int argc, char **argv)
{
    using namespace norva::server;
    namespace fs = std::filesystem;
    FileRegistry files;
    Routes routes;
    addFileRoutes(routes, files);
    SocketIoHub hub;
    installRelay(hub);

    std::unique_ptr<Pairing> pairing;
    std::unique_ptr<ReceivedFiles> received;
    std::unique_ptr<PhoneSide> phones;
    const auto setup = [&](const ServerOptions &options, Server &server) {
        const fs::path config =
            options.configFolder.empty() ? defaultConfigFolder() : pathFromUtf8(options.configFolder);
        pairing = std::make_unique<Pairing>(config / "pairing-token");
        received = std::make_unique<ReceivedFiles>(
            options.receivedFolder.empty() ? defaultReceivedFolder() : pathFromUtf8(options.receivedFolder));
        phones.reset(new PhoneSide{files, *received, *pairing, hub, computerName(), [&server] { return server.port(); },
                                   [&server] { server.closeDeviceConnections(); }, {}});
        addPhoneRoutes(routes, *phones);
        // A device joins the relay with the token of its handshake (a cookie, a bearer header) or of its
        // CONNECT payload {"token": ...}.
        hub.admitDevice = [p = pairing.get()](const ConnectionLink &link, std::string_view auth) {
            std::string token = link.token;
            if (token.empty()) {
                const auto payload = nlohmann::json::parse(auth, nullptr, false);
                if (payload.is_object() && payload.contains("token") && payload["token"].is_string())
                    token = payload["token"].get<std::string>();
            }
            return p->check(token, link.peer) == Pairing::Verdict::Paired;
        };
    };
    return runServer("server.exe", argc, argv, ServerOptions{}, routes, hub, setup);
}
