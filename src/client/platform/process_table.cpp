#include "platform/process_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#endif

namespace norva::platform {

#ifndef Q_OS_WIN
namespace {

bool isZombie(const QString &pid)
{
    // /proc/PID/stat: "pid (comm) S ...": the state follows the last ')'.
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

QString imageName(const QString &pid)
{
    QString target = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
    if (target.isEmpty() || isZombie(pid))
        return {};
    target.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(target).fileName();
}

bool kill(qint64 pid)
{
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

} // namespace
#endif

QString imageNameOf(qint64 pid)
{
#ifdef Q_OS_WIN
    Q_UNUSED(pid);
    return {};
#else
    return pid > 0 ? imageName(QString::number(pid)) : QString();
#endif
}

int killByImageName(const QString &imageName)
{
#ifdef Q_OS_WIN
    Q_UNUSED(imageName);
    return 1;
#else
    const qint64 self = QCoreApplication::applicationPid();
    bool killed = false;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == self || platform::imageName(entry) != imageName)
            continue;
        killed |= kill(pid);
    }
    return killed ? 0 : 128;
#endif
}

int killById(qint64 pid, const QString &imageName)
{
#ifdef Q_OS_WIN
    Q_UNUSED(pid);
    Q_UNUSED(imageName);
    return 1;
#else
    if (pid <= 0 || pid == QCoreApplication::applicationPid() || imageNameOf(pid) != imageName)
        return 128;
    return kill(pid) ? 0 : 128;
#endif
}

} // namespace norva::platform
