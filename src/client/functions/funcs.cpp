#include "funcs.h"

#include "platform/console.h"
#include "socketio.h"

#include <QJsonArray>

void ConnectionFunctions::sendMessage(norva::sio::Socket &socket, const QString &text)
{
    if (text.isEmpty()) {
        console::print(QStringLiteral("Text Empty"));
        return;
    }
    socket.emitEvent(QStringLiteral("message"), QJsonArray{text});
}
