#include "services.h"

#include "processes.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QSettings>
#include <QUrl>
#include <QtConcurrent>

#include <QCoroFuture>

#include <stdexcept>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

// Creating a process can take a while (a virus scanner looks at the file first): off the UI thread.
struct Launch
{
    qint64 pid = 0;
    QString error;
};

Launch launchDetached(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    Launch launch;
    if (!process.startDetached(&launch.pid))
        launch.error = QStringLiteral("%1: %2").arg(program, process.errorString());
    return launch;
}

class SystemProcessLauncher : public ProcessLauncher
{
public:
    QCoro::Task<qint64> startDetached(QString program, QStringList arguments) override
    {
        // g++ 12: the worker gets a plain function and its future is awaited from a local.
        QFuture<Launch> launching = QtConcurrent::run(launchDetached, program, arguments);
        const Launch launch = co_await launching;
        if (!launch.error.isEmpty())
            throw std::runtime_error(launch.error.toStdString());
        co_return launch.pid;
    }
};

class SystemShellRunner : public ShellRunner
{
public:
    QCoro::Task<int> runThroughShell(QString command, QStringList arguments) override
    {
#ifdef Q_OS_WIN
        QStringList all{QStringLiteral("/c"), command};
        all += arguments;
        const QString shell = QStringLiteral("cmd.exe");
        const CommandResult result = co_await runToEnd(shell, all);
        co_return result.exitCode;
#else
        if (command == QLatin1String("taskkill"))
            co_return taskkillStandIn(arguments);
        throw std::runtime_error(QStringLiteral("%1: no such command here").arg(command).toStdString());
#endif
    }
};

// The settings file is read and written off the UI thread; each step has its own QSettings.
struct Setting
{
    std::optional<qint64> value;
    QString error;
};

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
    QSettings settings;
    Setting result{std::nullopt, settingsError(settings)};
    bool ok = false;
    const qint64 number = settings.value(key).toLongLong(&ok);
    if (ok)
        result.value = number;
    return result;
}

Setting writeSetting(const QString &key, qint64 value)
{
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
    return {value, settingsError(settings)};
}

Setting removeSetting(const QString &key)
{
    QSettings settings;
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

#ifndef Q_OS_WIN
// The file name of a process's executable, "" when it cannot be read.
QString imageName(const QString &pid)
{
    QString target = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
    target.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(target).fileName();
}
#endif

} // namespace

std::shared_ptr<ProcessLauncher> systemProcessLauncher()
{
    return std::make_shared<SystemProcessLauncher>();
}

std::shared_ptr<ShellRunner> systemShellRunner()
{
    return std::make_shared<SystemShellRunner>();
}

std::shared_ptr<SettingsStore> applicationSettings()
{
    return std::make_shared<QSettingsStore>();
}

int taskkillStandIn(const QStringList &arguments)
{
#ifdef Q_OS_WIN
    Q_UNUSED(arguments);
    return 1;
#else
    QString image, pidText, filterImage;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        const QString flag = arguments[i].toUpper();
        if (flag == QLatin1String("/IM"))
            image = arguments[i + 1];
        else if (flag == QLatin1String("/PID"))
            pidText = arguments[i + 1];
        else if (flag == QLatin1String("/FI") && arguments[i + 1].startsWith(QLatin1String("IMAGENAME eq ")))
            filterImage = arguments[i + 1].mid(13);
    }
    const qint64 self = QCoreApplication::applicationPid();
    bool killed = false;
    if (!image.isEmpty()) {
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &pid : pids) {
            bool numeric = false;
            const qint64 id = pid.toLongLong(&numeric);
            if (!numeric || id == self || imageName(pid) != image)
                continue;
            killed |= ::kill(pid_t(id), SIGKILL) == 0;
        }
    } else if (!pidText.isEmpty()) {
        bool numeric = false;
        const qint64 id = pidText.toLongLong(&numeric);
        if (numeric && id > 0 && id != self &&
            (filterImage.isEmpty() || imageName(QString::number(id)) == filterImage))
            killed = ::kill(pid_t(id), SIGKILL) == 0;
    }
    return killed ? 0 : 128;
#endif
}

QString receivedFolderPath()
{
#ifdef Q_OS_WIN
    const QString profile = qEnvironmentVariable("USERPROFILE");
    return profile.isEmpty() ? QString() : profile + QStringLiteral("\\Desktop\\Norvadrop Received");
#else
    QString home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty())
        home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : home + QStringLiteral("/Desktop/Norvadrop Received");
#endif
}

void openFolder(const QString &path)
{
#ifdef Q_OS_WIN
    QProcess::startDetached(QStringLiteral("explorer"), {path});
#else
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

QString computerName()
{
    const QString name = qEnvironmentVariable("COMPUTERNAME");
    return name.isEmpty() ? QHostInfo::localHostName() : name;
}

QString clientDirectory()
{
    // Windows spells it with backslashes; callers append "/server.exe" as it is.
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

} // namespace platform
