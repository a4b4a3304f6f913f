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

#include <stdexcept>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

class SystemProcessLauncher : public ProcessLauncher
{
public:
    QCoro::Task<qint64> startDetached(QString program, QStringList arguments) override
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (!process.startDetached(&pid))
            throw std::runtime_error(
                QStringLiteral("%1: %2").arg(program, process.errorString()).toStdString());
        co_return pid;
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
        const CommandResult result = co_await runToEnd(QStringLiteral("cmd.exe"), all);
        co_return result.exitCode;
#else
        if (command == QLatin1String("taskkill"))
            co_return taskkillStandIn(arguments);
        throw std::runtime_error(QStringLiteral("%1: no such command here").arg(command).toStdString());
#endif
    }
};

class QSettingsStore : public SettingsStore
{
public:
    QCoro::Task<std::optional<qint64>> readInt(QString key) override
    {
        QSettings settings;
        check(settings);
        const QVariant value = settings.value(key);
        if (!value.isValid())
            co_return std::nullopt;
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        co_return ok ? std::optional<qint64>(number) : std::nullopt;
    }

    QCoro::Task<> writeInt(QString key, qint64 value) override
    {
        QSettings settings;
        settings.setValue(key, value);
        settings.sync();
        check(settings);
        co_return;
    }

    QCoro::Task<> remove(QString key) override
    {
        QSettings settings;
        settings.remove(key);
        settings.sync();
        check(settings);
        co_return;
    }

private:
    static void check(const QSettings &settings)
    {
        switch (settings.status()) {
        case QSettings::NoError:
            return;
        case QSettings::AccessError:
            throw std::runtime_error("settings store: access denied: " + settings.fileName().toStdString());
        case QSettings::FormatError:
            throw std::runtime_error("settings store: format error: " + settings.fileName().toStdString());
        }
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
