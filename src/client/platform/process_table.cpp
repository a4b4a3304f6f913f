/*
 * Looks up, and kills, processes through /proc, naming each by the file its exe link points to.
 * Both kill functions compare that name exactly, leave out the application's own process and
 * answer with 0 or 128 instead of throwing.
 */
#include "platform/process_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>

namespace norva::platform {
namespace {

bool isZombie(const QString &pid)
{
    // /proc/PID/stat: "pid (comm) S ...": the state follows the last ')'.
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself contain ')', so a search from the front could stop too
    // early.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

QString imageName(const QString &pid)
{
    QString target = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
    if (target.isEmpty() || isZombie(pid))
        return {};
    // Linux adds this suffix when the program's file was removed or replaced while it runs; left
    // in place, the name would no longer match.
    target.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(target).fileName();
}

bool kill(qint64 pid)
{
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

} // namespace

QString imageNameOf(qint64 pid)
{
    return pid > 0 ? imageName(QString::number(pid)) : QString();
}

int killByImageName(const QString &imageName)
{
    const qint64 self = QCoreApplication::applicationPid();
    bool killed = false;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // The parameter imageName hides the function of that name, hence the platform:: prefix.
        if (!numeric || pid == self || platform::imageName(entry) != imageName)
            continue;
        killed |= kill(pid);
    }
    return killed ? 0 : 128;
}

int killById(qint64 pid, const QString &imageName)
{
    // The name is checked again because a pid can be reused after its process ended. Zero and
    // negative values must stop here, since ::kill would apply them to whole groups of processes.
    if (pid <= 0 || pid == QCoreApplication::applicationPid() || imageNameOf(pid) != imageName)
        return 128;
    return kill(pid) ? 0 : 128;
}

} // namespace norva::platform
