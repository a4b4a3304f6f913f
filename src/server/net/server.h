// The companion server's network side: one port for the HTTP routes and the Socket.IO endpoint, one I/O
// thread. The transport library stays behind this interface so only two translation units compile it.
#pragma once

#include "server/net/listen_error.h"
#include "server/net/routes.h"
#include "server/net/server_options.h"
#include "server/net/socketio_hub.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norva::server {

class Server
{
public:
    Server(ServerOptions options, Routes &routes, SocketIoHub &hub);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    using ListenError = ::norva::server::ListenError;
    // Binds and listens; on failure says why.
    std::optional<ListenError> listen();
    std::uint16_t port() const;
    // "127.0.0.1:8000", "[::1]:8000"
    std::string endpoint() const;

    // From now on SIGINT and SIGTERM end run() cleanly. Called before announcing the port, so that a starter
    // that signals as soon as it reads the announcement cannot kill the process instead.
    void stopOnSignals();
    // Serves until stop() or a signal caught by stopOnSignals().
    void run();
    // Safe to call from any thread.
    void stop();
    // Ends at once every connection from another device (downloads, uploads, keep-alive connections,
    // WebSockets); the PC's own stay. On the server's thread: from a route handler.
    void closeDeviceConnections();
    // Runs `work` on the server's thread after `delay` (at once when it is zero or less). Safe to call
    // from any thread; nothing runs once the server has stopped.
    void schedule(std::chrono::milliseconds delay, std::function<void()> work);
    // Runs `work` on one of the workers for lengthy work (a look at every offered file), away from whoever
    // asks. Safe to call from any thread.
    void runLengthy(std::function<void()> work);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace norva::server
