// Reads the system's console lines back while it lives.
#pragma once

#include "platform/console.h"

#include <QStringList>

// Collects console lines through a sink set on construction; destruction sets an empty sink, not
// the previous one.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        norva::console::setSink([this](const QString &line) { lines << line; });
    }
    ~ConsoleCapture() { norva::console::setSink({}); }
    // The sink holds this object's address, and a copy's destructor would clear it early.
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    qsizetype count(const QString &line) const { return lines.count(line); }

    QStringList lines;
};
