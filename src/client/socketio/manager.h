// The connection manager: one per scheme, host and port. Owns the single Engine.IO connection, the
// reconnection loop and one Socket per namespace.
#pragma once

#include "socketio/backoff.h"
#include "socketio/client_options.h"
#include "socketio/scheduler.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace norva::protocol::sio {
struct Packet;
}

namespace norva::sio {

class EngineConnection;
class Socket;

// Where a link goes, derived from an address such as "http://127.0.0.1:8000".
struct Address
{
    QString managerKey; // scheme://host:port, the identity of a manager
    QUrl engineUrl;     // ws://host:port/socket.io/?EIO=4&transport=websocket
    QString nsp;        // the namespace, "/" unless the address has a path

    // Accepts http, https, ws and wss (https when no scheme is given), as the reference client does. Any
    // query in the address is ignored: the link sends EIO and transport only.
    static std::optional<Address> parse(const QString &url);
};

class Manager : public QObject
{
    Q_OBJECT

public:
    enum class ReadyState
    {
        Closed,
        Opening,
        Open
    };

    Manager(const Address &address, const ClientOptions &options, QObject *parent = nullptr);
    ~Manager() override;

    // The Socket of namespace nsp, created on first use; with autoConnect it is asked to connect when it is
    // new or has been ended.
    Socket *socket(const QString &nsp);

    const Address &address() const { return m_address; }
    ReadyState readyState() const { return m_readyState; }
    bool isReconnecting() const { return m_reconnecting; }
    // The Engine.IO session id of the current connection, empty without one.
    QString engineSid() const;
    // The largest message (an Engine.IO frame, in UTF-8 bytes) the server takes: what the latest session's
    // handshake said, and until a session has said anything the Engine.IO default of 1,000,000.
    qint64 maxPayload() const { return m_maxPayload; }

Q_SIGNALS:
    // A connection attempt begins; attempt is 0 for an attempt asked for by open() and counts reconnection
    // attempts from 1 otherwise.
    void attemptStarted(int attempt);
    // An attempt failed (could not connect, refused, timed out, ended before the namespaces answered).
    void attemptFailed(const QString &reason);
    // The next attempt will start after delayMs.
    void reconnectScheduled(int attempt, qint64 delayMs);

private:
    friend class Socket;

    // Called by sockets.
    void open();
    void sendPacket(const protocol::sio::Packet &packet);
    // An already encoded Socket.IO packet.
    void sendEncoded(const std::string &encoded);
    void socketSettled();
    void socketDestroyed();
    bool pingExpired();

    void startAttempt(bool isReconnect);
    void onEngineOpened();
    void onEngineClosed(const QString &reason);
    void onEngineMessage(const QString &payload);
    void attemptFailedWith(const QString &reason);
    void connectionLost(const QString &reason);
    void closeForced();
    void reconnect();
    void cleanup();
    QList<Socket *> activeSockets() const;

    Address m_address;
    ClientOptions m_options;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<RandomSource> m_random;
    Backoff m_backoff;
    QHash<QString, Socket *> m_sockets;
    QPointer<EngineConnection> m_engine;
    ReadyState m_readyState = ReadyState::Closed;
    bool m_reconnecting = false;
    qint64 m_maxPayload = 1000000;
    bool m_skipReconnect = false;
    bool m_attemptPending = false;
    Scheduler::TimerId m_attemptTimer = 0;
    Scheduler::TimerId m_reconnectTimer = 0;
};

} // namespace norva::sio
