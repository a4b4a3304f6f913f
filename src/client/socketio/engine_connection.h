// One Engine.IO v4 session over one WebSocket: the handshake, the heartbeat and message packets. One object
// per connection attempt; once it has closed it stays closed.
#pragma once

#include "socketio/scheduler.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class QWebSocket;

namespace norva::sio {

class EngineConnection : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Idle,
        Opening,
        Open,
        Closed
    };

    EngineConnection(Scheduler &scheduler, QObject *parent = nullptr);
    ~EngineConnection() override;

    // Opens the WebSocket to url (ws://host:port/socket.io/?EIO=4&transport=websocket).
    void open(const QUrl &url);
    // Sends one message packet carrying payload. Ignored unless open.
    void sendMessage(const QString &payload);
    // Ends the session from this side; closed() is not emitted for it.
    void close();

    State state() const { return m_state; }
    // The Engine.IO session id from the handshake.
    QString sid() const { return m_sid; }
    qint64 pingInterval() const { return m_pingInterval; }
    qint64 pingTimeout() const { return m_pingTimeout; }
    // The largest message the server takes, from the handshake; 0 when it named none.
    qint64 maxPayload() const { return m_maxPayload; }
    // True when the heartbeat deadline has passed although its timer has not fired (a throttled or suspended
    // event loop); the session then closes with "ping timeout" on the next turn of the event loop.
    bool checkPingExpired();

Q_SIGNALS:
    // The server's handshake has arrived; messages may flow.
    void opened();
    void message(const QString &payload);
    // The session ended for a reason this side did not ask for: "transport close", "transport error",
    // "ping timeout" or "parse error" (a frame this client cannot accept).
    void closed(const QString &reason);

private:
    void onTextFrame(const QString &frame);
    void onHandshake(const std::string &data);
    void resetPingTimeout();
    void sendFrame(const QString &frame);
    void fail(const QString &reason);
    void releaseSocket();

    Scheduler &m_scheduler;
    QPointer<QWebSocket> m_socket;
    State m_state = State::Idle;
    QString m_sid;
    qint64 m_pingInterval = 0;
    qint64 m_pingTimeout = 0;
    qint64 m_maxPayload = 0;
    qint64 m_pingDeadline = 0;
    Scheduler::TimerId m_pingTimer = 0;
    Scheduler::TimerId m_expiryClose = 0;
};

} // namespace norva::sio
