// The companion server's process as the dashboard knows it: where its program is, its launch, whether the
// one launched still runs, and its stop. Prints what it does on the console; knows no banners and no widgets,
// so the dashboard's state decides what the user is told. Its tasks touch nothing of this object once they
// wait (the dashboard may close meanwhile): what they find, they return.
#pragma once

#include "platform/services.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace norva {

struct ServerControlServices
{
    std::shared_ptr<platform::ProcessLauncher> launcher;
    std::shared_ptr<platform::ProcessKiller> killer;
    std::shared_ptr<platform::SettingsStore> settings;
    std::function<QString()> clientDirectory;
    QString serverAsset; // the program the client carries, extracted when none is installed beside it
};

class ServerControl
{
public:
    static inline const QString pidKey = QStringLiteral("server_pid");
    static inline const QString imageName = QStringLiteral("server.exe");

    explicit ServerControl(ServerControlServices services) : m_services(std::move(services)) {}

    // The id of the server this dashboard launched, until a stop clears it.
    std::optional<qint64> id;

    // Whether the process `id` names still runs; when that cannot be told, as if it did (never a second
    // server). Only while `id` is set.
    QCoro::Task<bool> stillRuns() const;
    // The program to launch: the one installed beside the client, or the carried one extracted to a new
    // temporary folder. Throws what keeps it from being there.
    struct Program
    {
        QString path;
        bool installed = false; // beside the client
    };
    QCoro::Task<Program> locate() const;
    // Starts `path` detached, with no arguments; waits only until the process exists, and returns its id.
    QCoro::Task<qint64> launch(QString path);
    // Keeps `pid` in the settings, for a stop in a later run.
    QCoro::Task<> remember(qint64 pid) const;

    // Ends every server by its image name, or else the one whose id the settings keep.
    enum class Stopped
    {
        ByName,  // all of them ended; the kept id is removed from the settings
        ById,    // the one of the kept id was ended (whatever the outcome); the id stays kept
        NotFound // neither worked: no server was stopped
    };
    QCoro::Task<Stopped> stop();

private:
    ServerControlServices m_services;
};

} // namespace norva
