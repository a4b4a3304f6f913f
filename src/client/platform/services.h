// The outside world as the dashboard meets it: programs, the settings store, the environment.
// The state objects take these as constructor arguments; tests pass fakes.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace norva::platform {

// Starts programs detached: no channels to them, our working directory and environment, and they
// outlive us.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;
    // Yields the new process's id; throws std::runtime_error when the program cannot be started.
    virtual QCoro::Task<qint64> startDetached(QString program, QStringList arguments) = 0;
    // Whether the process `pid` still runs the program `imageName` (a file name such as "server.exe"):
    // false once it has ended, and when the id has since been given to another program.
    virtual QCoro::Task<bool> isRunning(qint64 pid, QString imageName) = 0;
};

// Forced stops of programs, as `taskkill /F` does them on Windows. Both yield taskkill's exit code: 0 when
// something was stopped, another value (128: nothing matched) otherwise; both throw std::runtime_error
// when the stop cannot be run at all.
class ProcessKiller
{
public:
    virtual ~ProcessKiller() = default;
    // Every process whose program is `imageName` (`taskkill /IM name /F`).
    virtual QCoro::Task<int> stopByImageName(QString imageName) = 0;
    // The process `pid`, only while it still runs `imageName`: a remembered id can outlive its process
    // and name another program (`taskkill /PID id /F /FI "IMAGENAME eq name"`).
    virtual QCoro::Task<int> stopById(qint64 pid, QString imageName) = 0;
};

// The persisted key-value store. Every operation throws std::runtime_error when the store fails.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;
    virtual QCoro::Task<std::optional<qint64>> readInt(QString key) = 0;
    virtual QCoro::Task<> writeInt(QString key, qint64 value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The command lines of those stops on Windows, for `cmd.exe`: "/c", "taskkill" and taskkill's arguments.
QStringList taskkillByImageName(const QString &imageName);
QStringList taskkillById(qint64 pid, const QString &imageName);

std::shared_ptr<ProcessLauncher> systemProcessLauncher();
std::shared_ptr<ProcessKiller> systemProcessKiller();
// QSettings under the application's organisation and name.
std::shared_ptr<SettingsStore> applicationSettings();

// The folder the companion server saves received files in; empty when the user's profile is unknown.
QString receivedFolderPath();
// Whether a firewall that asks about each program may keep phones out (Windows Defender Firewall, which
// treats a new network as public): the screens then say what to check.
bool firewallMayKeepPhonesOut();
// The program that shows a folder given as its only argument in the desktop's file manager.
QString fileManagerProgram();
// Its arguments to show `file` in its folder: selected where the file manager can do that (Windows'
// "/select,"), else the folder that holds it.
QStringList showInFolderArguments(const QString &file);
// The PC's name: COMPUTERNAME, else the host name; empty when neither is known.
QString computerName();
// The directory that holds the running executable, in the system's own spelling.
QString clientDirectory();

} // namespace norva::platform
