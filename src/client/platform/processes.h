// Running programs: to their end with their output, or detached.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace platform {

struct CommandResult
{
    int exitCode = 0;
    QByteArray standardOutput;
};

// Runs `program` (not through a shell) with stdin closed, waits for it to end and for both of its
// outputs. Throws std::runtime_error when the program cannot be started.
QCoro::Task<CommandResult> runToEnd(QString program, QStringList arguments);

// Text a console program wrote, decoded from the console's code page (UTF-8 off Windows).
QString decodeConsoleOutput(const QByteArray &bytes);

} // namespace platform
