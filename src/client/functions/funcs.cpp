#include "functions/funcs.h"

#include "platform/console.h"
#include "socketio/socketio.h"

#include <QJsonArray>

namespace norva {

void ConnectionFunctions::sendMessage(sio::Socket &socket, const QString &text)
{
    if (text.isEmpty()) {
        console::print(QStringLiteral("Text Empty"));
        return;
    }
    socket.emitEvent(QStringLiteral("message"), QJsonArray{text});
}

} // namespace norva
