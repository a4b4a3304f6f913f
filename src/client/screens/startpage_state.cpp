#include "screens/startpage_state.h"

#include "platform/console.h"
#include "platform/ipconfig.h"
#include "platform/network_check.h"

namespace norva {

StartPageState::StartPageState(IpconfigSource ipconfig, QObject *parent)
    : QObject(parent), m_ipconfig(ipconfig ? std::move(ipconfig) : IpconfigSource(platform::ipconfigOutput))
{
}

QCoro::Task<bool> StartPageState::isConnectedToNetwork()
{
    const IpconfigSource source = m_ipconfig; // `this` may be gone when the report arrives
    const QString output = co_await source();
    co_return platform::ipconfigShowsNetwork(output);
}

QCoro::Task<> StartPageState::onStartPressed(OnStart onStart)
{
    // Nobody awaits this task: whatever escapes the check ends here, as one console line. The notifier
    // is held here, as the page may close while the check runs.
    const std::shared_ptr<Notifier> notifier = m_notifier;
    try {
        const bool connected = co_await isConnectedToNetwork();
        if (connected) {
            if (onStart)
                onStart(1);
        } else if (notifier) {
            notifier->showError(notOnNetworkMessage());
        }
    } catch (const std::exception &error) {
        console::reportUnhandled(error);
    } catch (...) {
        console::reportUnhandledUnknown();
    }
}

} // namespace norva
