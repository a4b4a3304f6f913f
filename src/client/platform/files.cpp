/*
 * Answers file questions and makes temporary copies by handing the blocking calls to QtConcurrent
 * workers and awaiting their futures in coroutines. The two queries pass back a plain bool. A copy
 * passes back a small struct instead: the worker turns any std::exception into text, and the
 * awaiting coroutine turns that text into a std::runtime_error again on its own side.
 */
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <QCoroFuture>

#include <stdexcept>

namespace norva::platform {
namespace {

// QFileInfo looks through symbolic links, so a link to a file answers true; a missing path or a
// folder answers false.
bool fileExists(const QString &path)
{
    return QFileInfo(path).isFile();
}

bool directoryExists(const QString &path)
{
    return QFileInfo(path).isDir();
}

// Qt answers an empty temporary path when TMPDIR names a folder that does not exist; a template built
// on it would land in the file-system root.
QString usableTemporaryDirectory()
{
    const QString path = QDir::tempPath();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir()) {
        const QString named = path.isEmpty() ? qEnvironmentVariable("TMPDIR") : path;
        throw std::runtime_error(
            QStringLiteral("the temporary folder does not exist: %1").arg(named).toStdString());
    }
    if (!info.isWritable())
        throw std::runtime_error(
            QStringLiteral("the temporary folder is not writable: %1").arg(path).toStdString());
    return path;
}

QString copyIntoNewDirectory(const QString &source, const QString &fileName)
{
    // QTemporaryDir replaces the XXXXXX with random letters, so two copies with the same fileName
    // land in different folders.
    QTemporaryDir directory(usableTemporaryDirectory() + QStringLiteral("/XXXXXX"));
    if (!directory.isValid())
        throw std::runtime_error(directory.errorString().toStdString());
    // Without this the destructor would delete the folder, and the copy inside it, as soon as this
    // function returns.
    directory.setAutoRemove(false);

    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(source, input.errorString()).toStdString());
    const QByteArray bytes = input.readAll();

    const QString path = directory.path() + QLatin1Char('/') + fileName;
    QFile target(path);
    // A short write counts as a failure, and the flush pushes out buffered bytes now, so that a
    // full disk is noticed here and not after the path was handed out.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate) || target.write(bytes) != bytes.size() ||
        !target.flush())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, target.errorString()).toStdString());
    target.close();
    // Systems other than Windows run only files marked executable.
    if (!target.setPermissions(target.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser |
                               QFileDevice::ExeGroup | QFileDevice::ExeOther))
        throw std::runtime_error(QStringLiteral("%1: cannot mark it executable: %2")
                                     .arg(path, target.errorString())
                                     .toStdString());
    return path;
}

struct Copy
{
    QString path;
    QString error;
};

// Runs on the worker and catches there, so a failure reaches copyToNewTemporaryDirectory as a
// non-empty error with an empty path.
Copy copyReportingErrors(const QString &source, const QString &fileName)
{
    try {
        return {copyIntoNewDirectory(source, fileName), {}};
    } catch (const std::exception &error) {
        return {{}, QString::fromUtf8(error.what())};
    }
}

} // namespace

// g++ 12: the workers get plain functions and their futures are awaited from locals.
QCoro::Task<bool> isFile(QString path)
{
    QFuture<bool> asking = QtConcurrent::run(fileExists, path);
    co_return co_await asking;
}

QCoro::Task<bool> isDirectory(QString path)
{
    QFuture<bool> asking = QtConcurrent::run(directoryExists, path);
    co_return co_await asking;
}

QCoro::Task<QString> copyToNewTemporaryDirectory(QString source, QString fileName)
{
    QFuture<Copy> copying = QtConcurrent::run(copyReportingErrors, source, fileName);
    const Copy copy = co_await copying;
    if (!copy.error.isEmpty())
        throw std::runtime_error(copy.error.toStdString());
    co_return copy.path;
}

} // namespace norva::platform
