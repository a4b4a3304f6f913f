/*
 * Finds, launches, checks and stops the server process through the services handed to it.
 * Launching goes in steps the caller strings together: locate() gives a path, launch() turns it
 * into a process id, and remember() writes that id to the settings, where stop() reads it back.
 * Each task copies what it needs of the services into its own frame before it first waits.
 */
#include "screens/server_control.h"

#include "logging.h"
#include "platform/console.h"
#include "platform/files.h"

namespace norva {

QCoro::Task<bool> ServerControl::stillRuns() const
{
    if (!id)
        co_return false;
    // Copied out of the optional, so that a reset of `id` during the wait changes nothing here.
    const qint64 pid = *id;
    const auto launcher = m_services.launcher;
    try {
        co_return co_await launcher->isRunning(pid, imageName);
    } catch (const std::exception &error) {
        qCDebug(lcScreens) << "cannot tell whether the server runs:" << error.what();
    }
    co_return true;
}

QCoro::Task<ServerControl::Program> ServerControl::locate() const
{
    // The executable's directory with "/server.exe" appended as it is.
    const QString directory = m_services.clientDirectory ? m_services.clientDirectory() : QString();
    const QString beside = directory + QStringLiteral("/server.exe");
    // Read before the first wait, though it is needed only when no program lies beside the client.
    const QString asset = m_services.serverAsset;
    if (co_await platform::isFile(beside)) {
        console::print(QStringLiteral("Production server found at: ") + beside);
        co_return Program{beside, true};
    }
    const QString extracted = co_await platform::copyToNewTemporaryDirectory(asset, imageName);
    console::print(QStringLiteral("Development server extracted at: ") + extracted);
    co_return Program{extracted, false};
}

// `path` is taken by value: the coroutine's frame then owns the text, where a reference could
// dangle once the caller goes on.
QCoro::Task<qint64> ServerControl::launch(QString path)
{
    const auto launcher = m_services.launcher;
    const QStringList noArguments;
    co_return co_await launcher->startDetached(path, noArguments);
}

QCoro::Task<> ServerControl::remember(qint64 pid) const
{
    const auto settings = m_services.settings;
    co_await settings->writeInt(pidKey, pid);
}

QCoro::Task<ServerControl::Stopped> ServerControl::stop()
{
    const auto settings = m_services.settings;
    const auto killer = m_services.killer;
    const std::optional<qint64> kept = co_await settings->readInt(pidKey);
    // Zero counts as success; any other result falls through to the kept id.
    if (co_await killer->stopByImageName(imageName) == 0) {
        // Forgotten here, so that a later stop has no stale id to fall back on.
        co_await settings->remove(pidKey);
        co_return Stopped::ByName;
    }
    if (!kept)
        co_return Stopped::NotFound;
    console::print(QStringLiteral("Pid: ") + QString::number(*kept));
    // Its exit code tells nothing the status needs: the status turns off either way.
    co_await killer->stopById(*kept, imageName);
    co_return Stopped::ById;
}

} // namespace norva
