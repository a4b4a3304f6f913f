/*
 * Starts, recognises and stops programs, keeps whole numbers in the application's settings, and
 * answers small questions whose answer depends on the system. The blocking work sits in plain
 * functions that run on a pool thread, or in a command run to its end, while a coroutine awaits
 * the outcome. Launches and settings report failure as text in a small result struct, and the
 * awaiting coroutine turns that text into std::runtime_error. The three classes hold no state of
 * their own and are handed out through the factory functions as shared pointers to their
 * interfaces.
 */
#include "platform/services.h"

#include "logging.h"
#include "protocol/app_rules.h"
#ifndef Q_OS_WIN
#include "platform/process_table.h"
#endif
#include "platform/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QSettings>
#include <QtConcurrent>

#include <QCoroFuture>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace norva::platform {
namespace {

// g++ 12 miscompiles lambdas and temporaries inside co_await expressions: every worker below gets a
// plain function, and its future is awaited from a local.

// Creating a process can take a while (a virus scanner looks at the file first): off the UI thread.
struct Launch
{
    qint64 pid = 0;
    // Empty means success; the pid counts only then.
    QString error;
};

// Starts the program so that it lives on after this QProcess and the client are gone. The null
// devices keep it from reading or writing the client's own streams.
Launch launchDetached(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    Launch launch;
    // The text always holds at least the program and a colon, so a failure can never look like the
    // empty string of a success. Filling both places in one arg() call keeps a "%2" inside a path
    // from being replaced.
    if (!process.startDetached(&launch.pid))
        launch.error = QStringLiteral("%1: %2").arg(program, process.errorString());
    return launch;
}

// Tells whether the process still runs the expected program. The pid alone is not enough, since
// the system may give it to another program once the first has ended.
bool runsImage(qint64 pid, const QString &imageName)
{
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    // A process that has ended can still be opened while someone holds a handle to it, so its exit
    // code is asked as well.
    DWORD exitCode = 0;
    wchar_t path[MAX_PATH];
    // Goes in as the size of the buffer and comes back as the number of characters written.
    DWORD length = MAX_PATH;
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE &&
                         QueryFullProcessImageNameW(process, 0, path, &length);
    CloseHandle(process);
    if (!running)
        return false;
    const QString image = QString::fromWCharArray(path, int(length));
    // Only the last part of the path counts, in any case: "C:\Tools\Server.EXE" matches
    // "server.exe". The other branch compares exactly, as file names there differ by case.
    return image.section(QLatin1Char('\\'), -1).compare(imageName, Qt::CaseInsensitive) == 0;
#else
    return imageNameOf(pid) == imageName;
#endif
}

class SystemProcessLauncher : public ProcessLauncher
{
public:
    QCoro::Task<qint64> startDetached(QString program, QStringList arguments) override
    {
        QFuture<Launch> launching = QtConcurrent::run(launchDetached, program, arguments);
        const Launch launch = co_await launching;
        // Thrown here, after the await, so the failure reaches whoever awaits the launch.
        if (!launch.error.isEmpty())
            throw std::runtime_error(launch.error.toStdString());
        qCDebug(lcPlatform) << "started" << program << arguments << "as" << launch.pid;
        co_return launch.pid;
    }

    QCoro::Task<bool> isRunning(qint64 pid, QString imageName) override
    {
        QFuture<bool> asking = QtConcurrent::run(runsImage, pid, imageName);
        co_return co_await asking;
    }
};

class SystemProcessKiller : public ProcessKiller
{
public:
    QCoro::Task<int> stopByImageName(QString imageName) override
    {
#ifdef Q_OS_WIN
        const QStringList arguments = taskkillByImageName(imageName);
        co_return co_await runThroughShell(arguments);
#else
        QFuture<int> stopping = QtConcurrent::run(killByImageName, imageName);
        const int exitCode = co_await stopping;
        qCDebug(lcPlatform) << "stop of every" << imageName << "ended with" << exitCode;
        co_return exitCode;
#endif
    }

    QCoro::Task<int> stopById(qint64 pid, QString imageName) override
    {
#ifdef Q_OS_WIN
        const QStringList arguments = taskkillById(pid, imageName);
        co_return co_await runThroughShell(arguments);
#else
        QFuture<int> stopping = QtConcurrent::run(killById, pid, imageName);
        const int exitCode = co_await stopping;
        qCDebug(lcPlatform) << "stop of" << pid << "ended with" << exitCode;
        co_return exitCode;
#endif
    }

private:
#ifdef Q_OS_WIN
    // Through the command interpreter, its output collected and ignored.
    static QCoro::Task<int> runThroughShell(QStringList arguments)
    {
        const QString shell = QStringLiteral("cmd.exe");
        const CommandResult result = co_await runToEnd(shell, arguments);
        co_return result.exitCode;
    }
#endif
};

// The settings file is read and written off the UI thread; each step has its own QSettings.
struct Setting
{
    // Empty after a removal, and after a read that found no whole number.
    std::optional<qint64> value;
    QString error;
};

// Turns the status of the store into a message, empty when all is well. A write failure shows only
// after sync().
QString settingsError(const QSettings &settings)
{
    switch (settings.status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return QStringLiteral("settings store: access denied: ") + settings.fileName();
    case QSettings::FormatError:
        return QStringLiteral("settings store: format error: ") + settings.fileName();
    }
    return {};
}

Setting readSetting(const QString &key)
{
    // Opens the store named by the application's organisation and name, which must be set before
    // the first read or write.
    QSettings settings;
    Setting result{std::nullopt, settingsError(settings)};
    bool ok = false;
    // A missing key and a value that is no whole number both leave `ok` false and so read as no
    // value, not as an error: "12" gives 12, "abc" gives nothing.
    const qint64 number = settings.value(key).toLongLong(&ok);
    if (ok)
        result.value = number;
    return result;
}

Setting writeSetting(const QString &key, qint64 value)
{
    QSettings settings;
    settings.setValue(key, value);
    // Forces the write now, so that the status asked next covers it. Left to the destructor, a
    // failure would come after the question.
    settings.sync();
    return {value, settingsError(settings)};
}

Setting removeSetting(const QString &key)
{
    QSettings settings;
    // QSettings also removes the keys below this one, "a/b" along with "a", and takes an empty key
    // to mean everything. A key that does not exist is no error.
    settings.remove(key);
    settings.sync();
    return {std::nullopt, settingsError(settings)};
}

class QSettingsStore : public SettingsStore
{
public:
    QCoro::Task<std::optional<qint64>> readInt(QString key) override
    {
        QFuture<Setting> reading = QtConcurrent::run(readSetting, key);
        const Setting setting = co_await reading;
        // An error wins over a value: the caller gets the exception even when a number was read.
        check(setting);
        co_return setting.value;
    }

    QCoro::Task<> writeInt(QString key, qint64 value) override
    {
        QFuture<Setting> writing = QtConcurrent::run(writeSetting, key, value);
        const Setting setting = co_await writing;
        check(setting);
    }

    QCoro::Task<> remove(QString key) override
    {
        QFuture<Setting> removing = QtConcurrent::run(removeSetting, key);
        const Setting setting = co_await removing;
        check(setting);
    }

private:
    static void check(const Setting &setting)
    {
        if (!setting.error.isEmpty())
            throw std::runtime_error(setting.error.toStdString());
    }
};

} // namespace

QStringList taskkillByImageName(const QString &imageName)
{
    return {QStringLiteral("/c"), QStringLiteral("taskkill"), QStringLiteral("/IM"), imageName,
            QStringLiteral("/F")};
}

// The filter ties the kill to the program's name, so a pid that has since passed to another
// program is left alone. The filter must stay one list element although it contains spaces.
QStringList taskkillById(qint64 pid, const QString &imageName)
{
    return {QStringLiteral("/c"),
            QStringLiteral("taskkill"),
            QStringLiteral("/PID"),
            QString::number(pid),
            QStringLiteral("/F"),
            QStringLiteral("/FI"),
            QStringLiteral("IMAGENAME eq ") + imageName};
}

// Each call makes a new object; with no state inside, separate ones are interchangeable.
std::shared_ptr<ProcessLauncher> systemProcessLauncher()
{
    return std::make_shared<SystemProcessLauncher>();
}

std::shared_ptr<ProcessKiller> systemProcessKiller()
{
    return std::make_shared<SystemProcessKiller>();
}

std::shared_ptr<SettingsStore> applicationSettings()
{
    return std::make_shared<QSettingsStore>();
}

// Only builds the path, without looking whether the folder exists. Empty when the environment
// names no home, which the caller has to handle.
QString receivedFolderPath()
{
#ifdef Q_OS_WIN
    const QString profile = qEnvironmentVariable("USERPROFILE");
    return profile.isEmpty() ? QString()
                             : profile + QLatin1Char('\\') + QLatin1String(protocol::app::desktopFolder) +
                                   QLatin1Char('\\') + QLatin1String(protocol::app::receivedFolder);
#else
    // USERPROFILE goes before HOME here too, so setting it redirects the folder; set but empty
    // counts as not set.
    QString home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty())
        home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString()
                          : home + QLatin1Char('/') + QLatin1String(protocol::app::desktopFolder) + QLatin1Char('/') +
                                QLatin1String(protocol::app::receivedFolder);
#endif
}

// A fixed answer for each platform; no firewall is asked.
bool firewallMayKeepPhonesOut()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false; // Linux desktops let local programs listen unless the user set up a firewall himself
#endif
}

QString fileManagerProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("explorer");
#else
    return QStringLiteral("xdg-open"); // the desktop's own choice of file manager
#endif
}

// Belongs with fileManagerProgram(): the arguments only suit the program named there. Explorer
// opens the folder with the file selected; xdg-open gets the folder, "/home/u" for
// "/home/u/a.txt", because given the file it would open that instead.
QStringList showInFolderArguments(const QString &file)
{
#ifdef Q_OS_WIN
    return {QStringLiteral("/select,") + QDir::toNativeSeparators(file)};
#else
    return {QFileInfo(file).absolutePath()};
#endif
}

QString computerName()
{
    const QString name = qEnvironmentVariable("COMPUTERNAME");
    return name.isEmpty() ? QHostInfo::localHostName() : name;
}

// The application object must exist by now, since Qt takes the path from it.
QString clientDirectory()
{
    // Windows spells it with backslashes; callers append "/server.exe" as it is.
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

} // namespace norva::platform
