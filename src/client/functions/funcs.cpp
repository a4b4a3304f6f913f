#include "functions/funcs.h"

#include "platform/console.h"
#include "socketio/socketio.h"

#include <QJsonArray>

namespace norva {

ConnectionFunctions::Outcome ConnectionFunctions::sendMessage(sio::Socket &socket, const QString &text)
{
    if (text.isEmpty()) {
        console::print(QStringLiteral("Text Empty"));
        return Outcome::Empty;
    }
    if (socket.emitEvent(QStringLiteral("message"), QJsonArray{text}) == sio::Socket::Emitted::TooLarge) {
        console::print(
            QStringLiteral("❌ Text too large to sync: %1 bytes, the server takes at most %2 in one message")
                .arg(text.toUtf8().size())
                .arg(socket.manager()->maxPayload()));
        return Outcome::TooLarge;
    }
    return Outcome::Sent;
}

} // namespace norva
