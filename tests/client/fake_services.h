// In-memory stand-ins for the dashboard's outside world, for tests of its state alone.
#pragma once

#include "notifications/notifier.h"
#include "platform/services.h"
#include "screens/server_status_state.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <QCoroSignal>

#include <stdexcept>

namespace norva::testing {

// Waits like a real process or store would, so other events run in between. Through the timer's signal:
// QCoro's awaiter of a QTimer lives in its library, and its Windows DLL does not export it.
inline QCoro::Task<> pause(int ms)
{
    if (ms > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(ms);
        co_await qCoro(&timer, &QTimer::timeout);
    }
}

struct FakeLauncher : platform::ProcessLauncher
{
    qint64 nextPid = 4321;
    QString failure;                // non-empty: the launch throws this
    QStringList launched;           // programs started, in order
    QList<QStringList> arguments;   // their arguments
    std::function<void()> onLaunch; // runs as the launch happens
    int delayMs = 0;                // how long creating the process takes
    QSet<qint64> running;           // processes that still run; a launch adds its own
    int checkDelayMs = 0;           // how long telling whether one runs takes
    int checks = 0;

    QCoro::Task<qint64> startDetached(QString program, QStringList args) override
    {
        if (onLaunch)
            onLaunch();
        co_await pause(delayMs);
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        launched << program;
        arguments << args;
        running.insert(nextPid);
        co_return nextPid;
    }

    QCoro::Task<bool> isRunning(qint64 pid, QString imageName) override
    {
        ++checks;
        co_await pause(checkDelayMs);
        co_return imageName == QLatin1String("server.exe") && running.contains(pid);
    }
};

struct FakeKiller : platform::ProcessKiller
{
    QList<int> exitCodes; // one per stop, in order; 1 when they run out
    QString failure;      // non-empty: every stop throws this
    QStringList stops;    // "image server.exe", "id 9001 server.exe"
    int delayMs = 0;      // how long a stop takes, like a real process

    QCoro::Task<int> stopByImageName(QString imageName) override
    {
        co_return co_await stop(QStringLiteral("image ") + imageName);
    }
    QCoro::Task<int> stopById(qint64 pid, QString imageName) override
    {
        co_return co_await stop(QStringLiteral("id %1 %2").arg(pid).arg(imageName));
    }
    QCoro::Task<int> stop(QString what)
    {
        co_await pause(delayMs);
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        stops << what;
        co_return exitCodes.isEmpty() ? 1 : exitCodes.takeFirst();
    }
};

struct FakeSettings : platform::SettingsStore
{
    QMap<QString, qint64> values;
    QString failure;          // non-empty: operations throw this
    QString failingOperation; // "read", "write" or "remove"; empty: every operation fails

    QCoro::Task<std::optional<qint64>> readInt(QString key) override
    {
        check(QStringLiteral("read"));
        co_return values.contains(key) ? std::optional<qint64>(values.value(key)) : std::nullopt;
    }
    QCoro::Task<> writeInt(QString key, qint64 value) override
    {
        check(QStringLiteral("write"));
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        check(QStringLiteral("remove"));
        values.remove(key);
        co_return;
    }
    void check(const QString &operation) const
    {
        if (!failure.isEmpty() && (failingOperation.isEmpty() || failingOperation == operation))
            throw std::runtime_error(failure.toStdString());
    }
};

// The banners a state asked for, newest last.
struct RecordingNotifier : Notifier
{
    enum class Kind
    {
        Success,
        Error
    };
    struct Shown
    {
        Kind kind;
        QString message;
    };
    QList<Shown> shown;

    void showSuccess(const QString &message) override { shown.append({Kind::Success, message}); }
    void showError(const QString &message) override { shown.append({Kind::Error, message}); }
};

// Services made of the fakes above; the link goes to a port where nothing listens.
struct FakeWorld
{
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeKiller> killer = std::make_shared<FakeKiller>();
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    QString clientDirectory;
    QString asset = QStringLiteral(":/assets/files/server.exe");
    QString computerName = QStringLiteral("DESK-42");
    QString receivedFolder;

    ServerStatusServices services()
    {
        ServerStatusServices s;
        s.launcher = launcher;
        s.killer = killer;
        s.settings = settings;
        s.clientDirectory = [this] { return clientDirectory; };
        s.serverAsset = asset;
        s.computerName = [this] { return computerName; };
        s.receivedFolder = [this] { return receivedFolder; };
        s.fileManager = QStringLiteral("file-manager");
        return s;
    }
};

// A server.exe beside the client in `folder` (empty: only its presence counts), as the dashboard's launch
// looks for it.
inline bool putServerBeside(const QString &folder)
{
    QFile beside(folder + QStringLiteral("/server.exe"));
    return beside.open(QIODevice::WriteOnly);
}

inline const QString unusedServerUrl = QStringLiteral("http://127.0.0.1:9");

} // namespace norva::testing
