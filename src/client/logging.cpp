/*
 * Defines the client's logging categories, each silent below warnings until a logging rule turns
 * it on.
 */
#include "logging.h"

namespace norva {
Q_LOGGING_CATEGORY(lcApp, "norva.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatform, "norva.platform", QtWarningMsg)
Q_LOGGING_CATEGORY(lcScreens, "norva.screens", QtWarningMsg)
Q_LOGGING_CATEGORY(lcShell, "norva.shell", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNotifications, "norva.notifications", QtWarningMsg)
} // namespace norva
