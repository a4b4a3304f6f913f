// server.exe: the companion server the desktop client launches.
#include "server/behaviours.h"
#include "server/command_line.h"
#include "server/file_registry.h"

int main(int argc, char **argv)
{
    using namespace norva::server;
    FileRegistry files;
    Routes routes;
    addFileRoutes(routes, files);
    SocketIoHub hub;
    installRelay(hub);
    return runServer("server.exe", argc, argv, ServerOptions{}, routes, hub);
}
