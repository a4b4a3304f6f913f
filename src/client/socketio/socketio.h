// The desktop client's Socket.IO link on QWebSocket.
//
//   auto *socket = norva::sio::io(u"http://127.0.0.1:8000"_s, options);   // same address, same Socket*
//   socket->on(u"connect"_s, [](const QJsonArray &) { ... });
//   socket->open();
//   socket->emitEvent(u"message"_s, {u"hello"_s});
//
// Everything runs on the thread that calls io() (the UI thread), which must run an event loop.
#pragma once

#include "socketio/client_options.h"
#include "socketio/manager.h"
#include "socketio/scheduler.h"
#include "socketio/socket.h"

namespace norva::sio {

// The reference client's io(url, options): one Manager per scheme, host and port for the life of the
// process, one Socket per namespace within it. Every call for the same address returns the very same Socket;
// options count only when the manager is created (the first call for its address). With autoConnect the
// socket is asked to connect. Returns nullptr for an address it cannot use (not http, https, ws or wss, or
// without a host).
Socket *io(const QString &url, const ClientOptions &options = {});

} // namespace norva::sio
