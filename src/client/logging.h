// Developer diagnostics of the client, one category per module, apart from the system's console lines.
// Off below warnings by default; turn a module on with e.g. QT_LOGGING_RULES="norva.platform.debug=true".
#pragma once

#include <QLoggingCategory>

namespace norva {
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcScreens)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
Q_DECLARE_LOGGING_CATEGORY(lcNotifications)
} // namespace norva
