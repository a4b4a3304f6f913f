#include "platform/file_walk.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QtConcurrent>

#include <QCoroFuture>

#include <stdexcept>

namespace norva::platform {
namespace {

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
