#include "platform/file_walk.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace norva::platform {
namespace {

#ifdef Q_OS_LINUX
// The directory entries straight from the system: the entry type needs no stat() except for links, and
// a hundred thousand files are listed about as fast as find(1) lists them.
struct Walk
{
    QStringList files;
    QString error;
    std::vector<std::string> descent; // real paths from the dropped folder down to the current one

    static std::string realPath(const QByteArray &path)
    {
        char resolved[PATH_MAX];
        return ::realpath(path.constData(), resolved) ? std::string(resolved) : std::string();
    }

    bool visit(const QByteArray &folder)
    {
        DIR *dir = ::opendir(folder.constData());
        if (!dir) {
            error = QStringLiteral("cannot read the folder %1: %2")
                        .arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        bool ok = true;
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const QByteArray path = folder + '/' + name;
            unsigned char type = entry->d_type;
            if (type == DT_LNK || type == DT_UNKNOWN) {
                struct stat target;
                if (::stat(path.constData(), &target) != 0)
                    continue; // a link whose target is missing
                type = S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_REG) {
                files.append(QFile::decodeName(path));
            } else if (type == DT_DIR) {
                const std::string real = realPath(path);
                if (std::find(descent.begin(), descent.end(), real) != descent.end())
                    continue; // a link back up: following it would never end
                descent.push_back(real);
                ok = visit(path);
                descent.pop_back();
                if (!ok)
                    break;
            }
        }
        ::closedir(dir);
        return ok;
    }
};

Walk walk(const QString &folder)
{
    Walk result;
    const QByteArray encoded = QFile::encodeName(folder);
    result.descent.push_back(Walk::realPath(encoded));
    result.visit(encoded);
    return result;
}
#else
struct Walk
{
    QStringList files;
    QString error;
    QStringList descent; // canonical paths of the folders from the dropped one down to the current one

    bool visit(const QString &folder)
    {
        if (!QFileInfo(folder).isReadable()) {
            error = QStringLiteral("cannot read the folder %1").arg(folder);
            return false;
        }
        QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo entry = entries.fileInfo(); // isDir() and isFile() look through links
            const QString path = folder + QLatin1Char('/') + entries.fileName();
            if (entry.isDir()) {
                const QString canonical = entry.canonicalFilePath();
                if (descent.contains(canonical))
                    continue; // a link back up: following it would never end
                descent.append(canonical);
                if (!visit(path))
                    return false;
                descent.removeLast();
            } else if (entry.isFile()) {
                files.append(path);
            }
        }
        return true;
    }
};

Walk walk(const QString &folder)
{
    Walk result;
    result.descent.append(QFileInfo(folder).canonicalFilePath());
    result.visit(folder);
    return result;
}
#endif

} // namespace

QCoro::Task<QStringList> filesBelow(QString folder)
{
    // g++ 12: the worker gets a plain function and its future is awaited from a local.
    QFuture<Walk> walking = QtConcurrent::run(walk, folder);
    const Walk result = co_await walking;
    if (!result.error.isEmpty())
        throw std::runtime_error(result.error.toStdString());
    co_return result.files;
}

} // namespace norva::platform
