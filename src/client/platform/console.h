// The system's console: single diagnostic lines without levels, on stdout.
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace norva::console {

// Writes one line. Everything the system prints goes through here.
void print(const QString &line);

// Routes console lines somewhere else (tests read them back); an empty sink restores stdout.
using Sink = std::function<void(const QString &line)>;
void setSink(Sink sink);

// The application's general report of an error that no operation caught.
void reportUnhandled(const std::exception &error);
void reportUnhandledUnknown();
// The same for an error known only by its description.
void reportUnhandled(const QString &description);

} // namespace norva::console
