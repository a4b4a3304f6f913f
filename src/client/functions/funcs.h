// Small operations the screens share.
#pragma once

#include <QString>

class QJsonArray;
class QJsonValue;

namespace norva {

namespace sio {
class Socket;
}

// How a value reads on the console: a text as it is, anything else as compact JSON ("null" for none).
QString textForm(const QJsonValue &value);
// A list as the console shows it: the items' text forms, ", " between them, in square brackets.
QString listForm(const QJsonArray &values);
// The same for a list of texts, without the detour through JSON values.
QString listForm(const QStringList &texts);

class ConnectionFunctions
{
public:
    enum class Outcome
    {
        Sent,    // on the wire, or waiting in the link for the next connection
        Empty,   // nothing to send
        TooLarge // more than the server takes in one message: not sent at all
    };

    // Emits "message" with `text` on the link; an empty text is only noted on the console, and so is one
    // too large for the server (which would close the connection on it).
    Outcome sendMessage(sio::Socket &socket, const QString &text);
};

} // namespace norva
