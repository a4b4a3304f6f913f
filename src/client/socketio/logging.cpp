/*
 * Defines the logging category that the link's sources share, warnings upward by default.
 */
#include "socketio/logging.h"

namespace norva::sio {
Q_LOGGING_CATEGORY(lcSocketIo, "norva.socketio", QtWarningMsg)
} // namespace norva::sio
