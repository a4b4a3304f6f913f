// Running programs to their end and reading what they wrote.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

namespace norva::platform {

struct CommandResult
{
    int exitCode = 0;
    QByteArray standardOutput;
};

// How long a command run to its end may take before it is killed; a system tool that hangs must not
// leave a screen waiting for ever.
inline constexpr std::chrono::milliseconds commandTimeLimit{30000};

// Runs `program` (not through a shell) with stdin closed and waits for it to end. Throws
// std::runtime_error when it cannot be started, or when it has not ended within `limit` (it is then
// killed).
QCoro::Task<CommandResult> runToEnd(QString program, QStringList arguments,
                                    std::chrono::milliseconds limit = commandTimeLimit);

// Text a console program wrote, decoded from the console's code page (UTF-8 off Windows).
QString decodeConsoleOutput(const QByteArray &bytes);

} // namespace norva::platform
