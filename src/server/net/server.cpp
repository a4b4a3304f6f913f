// The server as main() sees it: one I/O thread, the listener, the HTTP sessions it hands each connection
// to, the Engine.IO sessions they may become, and the workers that run heavy routes.
#include "server/net/server.h"

#include "server/net/engine_session.h"
#include "server/net/http_session.h"
#include "server/net/listener.h"
#include "server/net/memory_budget.h"
#include "server/net/request_guard.h"

#include <boost/asio/signal_set.hpp>

namespace norva::server {

class Server::Impl
{
public:
    Impl(ServerOptions options, Routes &routes, SocketIoHub &hub)
        : options(std::move(options)), budget(this->options.memoryBudget),
          engines(makeEngineSessions(io, this->options, hub, budget)),
          context{this->options, routes, local, budget, *engines, workers.executors()},
          listener(io, this->options, connections, [this](tcp::socket socket, ConnectionSlot slot, std::string peer) {
              net::co_spawn(io, serveHttp(context, std::move(socket), std::move(slot), std::move(peer)),
                            reportDrop("HTTP connection"));
          })
    {
    }

    // Handlers still running on the workers finish before anything they may post to goes.
    ~Impl() { workers.join(); }

    ServerOptions options;
    LocalAddresses local;
    MemoryBudget budget;
    Workers workers;
    // The connections and the Engine.IO sessions outlive the I/O context: its teardown ends the coroutines
    // that serve them, which then let go of their places there.
    ConnectionRegistry connections;
    std::unique_ptr<EngineSessions, void (*)(EngineSessions *)> engines;
    net::io_context io{1};
    HttpContext context;
    // Holds the listening socket of `io`: goes before it.
    Listener listener;
    std::optional<net::signal_set> signals;
};

Server::Server(ServerOptions options, Routes &routes, SocketIoHub &hub)
    : impl(std::make_unique<Impl>(std::move(options), routes, hub))
{
}

Server::~Server() = default;

std::optional<Server::ListenError> Server::listen()
{
    return impl->listener.listen();
}

std::uint16_t Server::port() const
{
    boost::system::error_code ec;
    const auto endpoint = impl->listener.localEndpoint(ec);
    return ec ? 0 : endpoint.port();
}

std::string Server::endpoint() const
{
    boost::system::error_code ec;
    const auto endpoint = impl->listener.localEndpoint(ec);
    if (ec)
        return {};
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

void Server::stopOnSignals()
{
    impl->signals.emplace(impl->io, SIGINT, SIGTERM);
    impl->signals->async_wait([this](const boost::system::error_code &ec, int) {
        if (!ec)
            stop();
    });
}

void Server::closeDeviceConnections()
{
    impl->connections.closeDeviceConnections();
}

void Server::schedule(std::chrono::milliseconds delay, std::function<void()> work)
{
    net::post(impl->io, [this, delay, work = std::move(work)]() mutable {
        if (delay <= std::chrono::milliseconds::zero()) {
            work();
            return;
        }
        auto timer = std::make_shared<net::steady_timer>(impl->io, delay);
        timer->async_wait([timer, work = std::move(work)](const boost::system::error_code &ec) {
            if (!ec)
                work();
        });
    });
}

void Server::runLengthy(std::function<void()> work)
{
    net::post(impl->workers.lengthyWork, std::move(work));
}

void Server::run()
{
    net::co_spawn(impl->io, impl->listener.run(), reportDrop("accepting connections"));
    impl->io.run();
}

void Server::stop()
{
    net::post(impl->io, [this] {
        impl->listener.close();
        impl->io.stop();
    });
}

} // namespace norva::server
