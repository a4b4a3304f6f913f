// Every file below a folder, for a drop of that folder.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace norva::platform {

// Lists the files at every depth below `folder` on a worker thread, following symbolic links (a link to
// a folder is descended into, a link to a file is a file; folders and dangling links are not listed).
// Each path is `folder` followed by the names below it, in the order the file system lists them. A folder
// that links back to one on its own way down is skipped, so a cycle ends; the same folder reached through
// two links is listed twice. Throws std::runtime_error at the first folder that cannot be read.
QCoro::Task<QStringList> filesBelow(QString folder);

} // namespace norva::platform
