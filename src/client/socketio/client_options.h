// Options of a link, as the application sets them; everything it leaves alone keeps the reference client's
// default.
#pragma once

#include "socketio/scheduler.h"

#include <QStringList>

#include <memory>

namespace norva::sio {

struct ClientOptions
{
    // Only WebSocket is spoken: the connection always goes straight to the WebSocket transport, whatever
    // this list holds (a list without "websocket" is noted in the diagnostics and otherwise ignored).
    QStringList transports{QStringLiteral("polling"), QStringLiteral("websocket")};
    bool autoConnect = true;

    bool reconnection = true;
    int reconnectionAttempts = -1; // negative: unlimited
    qint64 reconnectionDelay = 1000;
    qint64 reconnectionDelayMax = 5000;
    double randomizationFactor = 0.5;
    // Time limit of one connection attempt; 0 or less: none.
    qint64 timeout = 20000;

    // Time and chance for the timers above; null means the event loop's timers and the system's randomness.
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<RandomSource> random;
};

} // namespace norva::sio
