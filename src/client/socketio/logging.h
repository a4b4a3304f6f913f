// Developer diagnostics of the Socket.IO link. Debug output is off by default; turn it on with
// QT_LOGGING_RULES="norva.socketio.debug=true".
#pragma once

#include <QLoggingCategory>

namespace norva::sio {
Q_DECLARE_LOGGING_CATEGORY(lcSocketIo)
} // namespace norva::sio
