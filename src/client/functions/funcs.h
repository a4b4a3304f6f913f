// Small operations the screens share.
#pragma once

#include <QString>

namespace norva {

namespace sio {
class Socket;
}

class ConnectionFunctions
{
public:
    // Emits "message" with `text` on the link; an empty text is only noted on the console.
    void sendMessage(sio::Socket &socket, const QString &text);
};

} // namespace norva
