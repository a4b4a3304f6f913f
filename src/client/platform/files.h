// File-system work that the UI thread awaits: each step runs on a worker thread.
#pragma once

#include <QString>

#include <QCoroTask>

namespace norva::platform {

QCoro::Task<bool> isFile(QString path);
QCoro::Task<bool> isDirectory(QString path);

// Copies the file `source` (a resource path will do) as `fileName` into a new, uniquely named directory
// directly inside the system's temporary directory, marked executable, and leaves both behind. Yields
// the copy's path; throws std::runtime_error with the reason, also when the system's temporary directory
// is missing or not writable (nothing is then created anywhere else).
QCoro::Task<QString> copyToNewTemporaryDirectory(QString source, QString fileName);

} // namespace norva::platform
