/*
 * Runs a program to its end inside a coroutine and decodes the bytes it printed. The process is
 * awaited, not blocked on, while a timer limits how long it may run. A failed start or a timeout
 * is thrown; a non-zero exit code is an ordinary result that the caller has to look at.
 */
#include "platform/processes.h"

#include <QCoroProcess>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace norva::platform {

QCoro::Task<CommandResult> runToEnd(QString program, QStringList arguments, std::chrono::milliseconds limit)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // A program that asks for input reads end-of-file at once instead of waiting for it.
    process->setStandardInputFile(QProcess::nullDevice());
    if (!co_await qCoro(*process).start()) {
        throw std::runtime_error(
            QStringLiteral("%1 could not be started: %2").arg(program, process->errorString()).toStdString());
    }
    // The limit kills it; the wait below then ends with the process.
    bool timedOut = false;
    // Declared after process and timedOut, so it is destroyed before them and cannot fire into
    // variables that are gone.
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, process.get(), [&timedOut, &process] {
        timedOut = true;
        process->kill();
    });
    limitTimer.start(limit);
    const std::chrono::milliseconds untilItEnds(-1);
    co_await qCoro(*process).waitForFinished(untilItEnds);
    if (timedOut) {
        throw std::runtime_error(QStringLiteral("%1 did not finish within %2 s")
                                     .arg(program)
                                     .arg(limit.count() / 1000.0)
                                     .toStdString());
    }
    CommandResult result;
    // After a crash the exit code has no meaning, so -1 stands for it.
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.standardOutput = process->readAllStandardOutput();
    co_return result;
}

QString decodeConsoleOutput(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    if (bytes.isEmpty())
        return {};
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) // a GUI process has no console: children write in the OEM code page
        codePage = GetOEMCP();
    // The first call only measures; the second fills the buffer. With an explicit byte count no
    // terminator is counted, and the cast works because wchar_t and QChar are both 16 bits wide on
    // Windows.
    const int length = MultiByteToWideChar(codePage, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(codePage, 0, bytes.constData(), int(bytes.size()),
                        reinterpret_cast<wchar_t *>(text.data()), length);
    return text;
#else
    return QString::fromUtf8(bytes);
#endif
}

} // namespace norva::platform
