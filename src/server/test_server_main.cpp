// socketio-test-server: the conformance fixture, behaving like the Socket.IO project's reference test server
// on our own server code, with its short timers.
#include "server/behaviours.h"
#include "server/command_line.h"
#include "server/routes.h"

int main(int argc, char **argv)
{
    using namespace norva::server;
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 3000;
    options.engine.pingInterval = Milliseconds(300);
    options.engine.pingTimeout = Milliseconds(200);
    options.engine.maxPayload = 1000000;
    options.engine.connectTimeout = Milliseconds(1000);
    Routes routes; // Socket.IO only
    SocketIoHub hub;
    installConformanceFixture(hub);
    return runServer("socketio-test-server", argc, argv, options, routes, hub);
}
