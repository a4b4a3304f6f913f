// The outside world as the dashboard meets it: programs, the settings store, the environment.
// The state objects take these as constructor arguments; tests pass fakes.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace platform {

// Starts programs detached: no channels to them, our working directory and environment, and they
// outlive us. Throws std::runtime_error when the program cannot be started.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;
    // Yields the new process's id.
    virtual QCoro::Task<qint64> startDetached(QString program, QStringList arguments) = 0;
};

// Runs a command through the system's command shell (`cmd.exe /c` on Windows) to its end, its output
// collected and ignored. Yields the exit code; throws std::runtime_error when it cannot be started.
class ShellRunner
{
public:
    virtual ~ShellRunner() = default;
    virtual QCoro::Task<int> runThroughShell(QString command, QStringList arguments) = 0;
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

std::shared_ptr<ProcessLauncher> systemProcessLauncher();
std::shared_ptr<ShellRunner> systemShellRunner();
// QSettings under the application's organisation and name.
std::shared_ptr<SettingsStore> applicationSettings();

// Where the system keeps its own `taskkill` off Windows: kill by image name or process id with
// SIGKILL, exit code 0 when something was killed and 128 when nothing matched.
int taskkillStandIn(const QStringList &arguments);

// The folder the companion server saves received files in.
QString receivedFolderPath();
// Shows a folder in the desktop's file manager, without waiting for it.
void openFolder(const QString &path);
// The PC's name: COMPUTERNAME, else the host name; empty when neither is known.
QString computerName();
// The directory that holds the running executable.
QString clientDirectory();

} // namespace platform
