// The desktop client's Socket.IO link on QWebSocket.
//
//   auto *socket = norva::sio::io(u"http://127.0.0.1:8000"_s, options);   // same address, same Socket*
//   socket->on(u"connect"_s, [](const QJsonArray &) { ... });
//   socket->open();
//   socket->emitEvent(u"message"_s, {u"hello"_s});
//
// Everything runs on the thread that calls io() (the UI thread), which must run an event loop.
#pragma once

#include "client_options.h"
#include "manager.h"
#include "scheduler.h"
#include "socket.h"

namespace norva::sio {

// The reference client's io(url, options): one Manager per scheme, host and port for the life of the
// process, one Socket per namespace within it. Every call for the same address returns the very same Socket;
// options count only when the manager is created (the first call for its address). With autoConnect the
// socket is asked to connect. Returns nullptr for an address it cannot use (not http, https, ws or wss, or
// without a host).
Socket *io(const QString &url, const ClientOptions &options = {});

// The manager that io() keeps for url's scheme, host and port; nullptr when io() has not been called for it.
Manager *managerFor(const QString &url);

} // namespace norva::sio
