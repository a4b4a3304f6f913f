// In-memory stand-ins for the dashboard's outside world, for tests of its state alone.
#pragma once

#include "platform/services.h"
#include "screens/server_status.h"

#include <QMap>
#include <QTimer>

#include <QCoroTimer>
#include <QStringList>

#include <stdexcept>

struct FakeLauncher : platform::ProcessLauncher
{
    qint64 nextPid = 4321;
    QString failure;                // non-empty: the launch throws this
    QStringList launched;           // programs started, in order
    std::function<void()> onLaunch; // runs as the launch happens
    int delayMs = 0;                // how long creating the process takes

    QCoro::Task<qint64> startDetached(QString program, QStringList) override
    {
        if (onLaunch)
            onLaunch();
        if (delayMs > 0) {
            QTimer timer;
            timer.start(delayMs);
            co_await timer;
        }
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        launched << program;
        co_return nextPid;
    }
};

struct FakeShell : platform::ShellRunner
{
    QList<int> exitCodes; // one per run, in order; 1 when they run out
    QString failure;      // non-empty: every run throws this
    QList<QStringList> runs;
    int delayMs = 0; // how long a run takes, like a real process

    QCoro::Task<int> runThroughShell(QString command, QStringList arguments) override
    {
        if (delayMs > 0) {
            QTimer timer;
            timer.start(delayMs);
            co_await timer;
        }
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        runs << (QStringList{command} + arguments);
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

// Services made of the fakes above; the link goes to a port where nothing listens.
struct FakeWorld
{
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    QString clientDirectory;
    QString asset = QStringLiteral(":/assets/files/server.exe");
    QString computerName = QStringLiteral("DESK-42");
    QString receivedFolder;
    QStringList opened;

    ServerStatusServices services()
    {
        ServerStatusServices s;
        s.launcher = launcher;
        s.shell = shell;
        s.settings = settings;
        s.clientDirectory = [this] { return clientDirectory; };
        s.serverAsset = asset;
        s.computerName = [this] { return computerName; };
        s.receivedFolder = [this] { return receivedFolder; };
        s.openFolder = [this](const QString &path) { opened << path; };
        return s;
    }
};

inline const QString unusedServerUrl = QStringLiteral("http://127.0.0.1:9");
