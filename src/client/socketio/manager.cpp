/*
 * Turns an address into a WebSocket endpoint and keeps one connection to it alive for all its
 * namespaces. Each attempt gets a fresh engine, whose signals drive the state from Closed through
 * Opening to Open; decoded packets then go to the socket of their namespace. An attempt counts as
 * successful only once the active sockets have settled, not when the engine opens. Failures and
 * losses both pass through cleanup() and reach reconnect(), but only a loss resets the backoff
 * first. State is updated before sockets are told, because their handlers may call back in and
 * start a new attempt.
 */
#include "socketio/manager.h"

#include "protocol/packets.h"
#include "socketio/engine_connection.h"
#include "socketio/logging.h"
#include "socketio/socket.h"

#include <algorithm>

namespace norva::sio {

namespace sio = norva::protocol::sio;

std::optional<Address> Address::parse(const QString &url)
{
    QString text = url.trimmed();
    if (!text.contains(QLatin1String("://"))) {
        text.prepend(QLatin1String("https://"));
    }
    const QUrl parsed(text, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    const bool plain = scheme == QLatin1String("http") || scheme == QLatin1String("ws");
    if (!parsed.isValid() || (!secure && !plain) || parsed.host().isEmpty()) {
        return std::nullopt;
    }
    const int port = parsed.port(secure ? 443 : 80);

    QUrl engineUrl;
    engineUrl.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    engineUrl.setHost(parsed.host());
    engineUrl.setPort(port);
    engineUrl.setPath(QStringLiteral("/socket.io/"));
    engineUrl.setQuery(QStringLiteral("EIO=4&transport=websocket"));

    QUrl key;
    key.setScheme(scheme);
    key.setHost(parsed.host());
    key.setPort(port);

    Address address;
    address.managerKey = key.toString();
    address.engineUrl = engineUrl;
    address.nsp = parsed.path().isEmpty() ? QStringLiteral("/") : parsed.path();
    return address;
}

Manager::Manager(const Address &address, const ClientOptions &options, QObject *parent)
    : QObject(parent), m_address(address), m_options(options),
      m_scheduler(options.scheduler ? options.scheduler : std::make_shared<EventLoopScheduler>()),
      m_random(options.random ? options.random : std::make_shared<SystemRandom>()),
      m_backoff(options.reconnectionDelay, options.reconnectionDelayMax, options.randomizationFactor)
{
    if (!options.transports.contains(QLatin1String("websocket"))) {
        qCInfo(lcSocketIo) << "transports" << options.transports
                           << "ignored: this client speaks WebSocket only";
    }
    m_skipReconnect = !options.reconnection;
}

Manager::~Manager()
{
    m_skipReconnect = true;
    // This only queues the engine's deletion with deleteLater(), so the engine is still a child
    // here and the direct delete below finds it, along with earlier engines still waiting for the
    // event loop.
    cleanup();
    // Engines use the scheduler, which may go with this object's members: end them first.
    qDeleteAll(findChildren<EngineConnection *>(Qt::FindDirectChildrenOnly));
}

Socket *Manager::socket(const QString &nsp)
{
    // An ended socket stays in the table and is reopened rather than replaced, so its handlers
    // survive and callers keep the same pointer.
    Socket *&socket = m_sockets[nsp];
    if (!socket) {
        socket = new Socket(this, nsp);
        if (m_options.autoConnect) {
            socket->open();
        }
    } else if (m_options.autoConnect && !socket->isActive()) {
        socket->open();
    }
    return socket;
}

QString Manager::engineSid() const
{
    return m_engine && m_readyState == ReadyState::Open ? m_engine->sid() : QString();
}

void Manager::open()
{
    if (m_readyState != ReadyState::Closed) {
        return;
    }
    startAttempt(false);
}

void Manager::startAttempt(bool isReconnect)
{
    m_readyState = ReadyState::Opening;
    // Recomputed for each attempt, since closeForced() sets the flag and a later open() must allow
    // reconnection again.
    m_skipReconnect = !m_options.reconnection;
    // Stays set after the engine opens, until socketSettled() finds the active namespaces settled
    // or cleanup() ends the attempt.
    m_attemptPending = true;
    Q_EMIT attemptStarted(isReconnect ? m_backoff.attempts() : 0);

    auto *engine = new EngineConnection(*m_scheduler, this);
    m_engine = engine;
    connect(engine, &EngineConnection::opened, this, &Manager::onEngineOpened);
    connect(engine, &EngineConnection::closed, this, &Manager::onEngineClosed);
    connect(engine, &EngineConnection::message, this, &Manager::onEngineMessage);
    // The limit covers the namespace replies as well as the handshake, because only
    // socketSettled() and cleanup() cancel the timer. A timeout of 0 or less means no limit.
    if (m_options.timeout > 0) {
        m_attemptTimer = m_scheduler->schedule(m_options.timeout, this, [this] {
            m_attemptTimer = 0;
            qCDebug(lcSocketIo) << "connection attempt timed out after" << m_options.timeout << "ms";
            attemptFailedWith(QStringLiteral("timeout"));
        });
    }
    engine->open(m_address.engineUrl);
}

void Manager::onEngineOpened()
{
    m_readyState = ReadyState::Open;
    // A handshake that names no limit leaves the previous value in force.
    if (m_engine && m_engine->maxPayload() > 0) {
        m_maxPayload = m_engine->maxPayload();
    }
    // A socket may end the connection from here (its namespace refused at once), so walk a snapshot and stop
    // as soon as the connection is gone.
    for (Socket *socket : activeSockets()) {
        if (m_readyState != ReadyState::Open) {
            return;
        }
        socket->onManagerOpen();
    }
    if (m_readyState == ReadyState::Open) {
        socketSettled();
    }
}

// Ends the attempt successfully once no active socket is still waiting. Resetting the backoff only
// here means a server that accepts the WebSocket but never answers a namespace still faces growing
// delays.
void Manager::socketSettled()
{
    if (!m_attemptPending || m_readyState != ReadyState::Open) {
        return;
    }
    for (Socket *socket : activeSockets()) {
        if (!socket->isSettled()) {
            return;
        }
    }
    m_attemptPending = false;
    m_scheduler->cancel(m_attemptTimer);
    m_attemptTimer = 0;
    m_reconnecting = false;
    m_backoff.reset();
}

// Chooses between a failed attempt, which keeps the backoff count, and a lost connection, which
// starts it over. It is also called directly for malformed packets; the engine is then still
// running, and cleanup() closes it.
void Manager::onEngineClosed(const QString &reason)
{
    const QList<Socket *> sockets = activeSockets();
    const bool anyConnected =
        std::any_of(sockets.begin(), sockets.end(), [](Socket *socket) { return socket->isConnected(); });
    // Until every namespace has answered the attempt is still under way, unless one of them is already in
    // use.
    if (m_attemptPending && !anyConnected) {
        attemptFailedWith(reason);
    } else {
        connectionLost(reason);
    }
}

void Manager::onEngineMessage(const QString &payload)
{
    auto decoded = sio::decode(payload.toUtf8().toStdString());
    if (auto *error = std::get_if<protocol::DecodeError>(&decoded)) {
        qCDebug(lcSocketIo) << "undecodable packet:" << QString::fromStdString(error->message);
        onEngineClosed(QStringLiteral("parse error"));
        return;
    }
    const sio::Packet &packet = std::get<sio::Packet>(decoded);
    Socket *socket = m_sockets.value(QString::fromStdString(packet.nsp));
    if (socket && socket->isActive()) {
        socket->onPacket(packet);
    } else {
        qCDebug(lcSocketIo) << "packet for a namespace without an active socket ignored";
    }
}

void Manager::attemptFailedWith(const QString &reason)
{
    qCDebug(lcSocketIo) << "connection attempt failed:" << reason;
    cleanup();
    // Closed before anyone is told, so that a handler calling open() gets a new attempt instead of
    // being turned away.
    m_readyState = ReadyState::Closed;
    Q_EMIT attemptFailed(reason);
    // Only a namespace already in use has something to report (possible when another one kept the attempt
    // open); the others simply wait for the next attempt.
    for (Socket *socket : activeSockets()) {
        socket->onManagerClose(reason);
    }
    // reconnect() returns at once while this is set, so a failed reconnection attempt has to clear
    // it before the next can be scheduled.
    m_reconnecting = false;
    if (m_readyState == ReadyState::Closed) {
        reconnect();
    }
}

void Manager::connectionLost(const QString &reason)
{
    qCDebug(lcSocketIo) << "connection closed:" << reason;
    cleanup();
    m_readyState = ReadyState::Closed;
    // The link was in use, so the next delays start again from the short end.
    m_backoff.reset();
    for (Socket *socket : activeSockets()) {
        socket->onManagerClose(reason);
    }
    // A disconnect handler may already have started a new attempt.
    if (m_readyState == ReadyState::Closed) {
        reconnect();
    }
}

// Ends the connection when no namespace needs it. The skip flag is set first because
// connectionLost() finishes by calling reconnect().
void Manager::closeForced()
{
    m_skipReconnect = true;
    m_reconnecting = false;
    connectionLost(QStringLiteral("forced close"));
}

void Manager::reconnect()
{
    if (m_reconnecting || m_skipReconnect) {
        return;
    }
    // A negative limit means unlimited tries. With a limit of 3, the call that follows the third
    // failed attempt gives up.
    if (m_options.reconnectionAttempts >= 0 && m_backoff.attempts() >= m_options.reconnectionAttempts) {
        qCDebug(lcSocketIo) << "reconnection failed";
        m_backoff.reset();
        m_reconnecting = false;
        return;
    }
    // The delay is drawn before the count is read, so the attempt number reported below is that of
    // the attempt being scheduled.
    const qint64 delay = m_backoff.duration(*m_random);
    const int attempt = m_backoff.attempts();
    // While this is set, Socket::open() only marks its socket active and leaves the connecting to
    // the timer.
    m_reconnecting = true;
    qCDebug(lcSocketIo) << "reconnect attempt" << attempt << "in" << delay << "ms";
    m_reconnectTimer = m_scheduler->schedule(delay, this, [this] {
        m_reconnectTimer = 0;
        if (m_skipReconnect) {
            return;
        }
        startAttempt(true);
    });
    Q_EMIT reconnectScheduled(attempt, delay);
}

// Drops timers and engine without telling any socket; callers do that afterwards. Safe to repeat:
// cancelling id 0 does nothing, and a missing engine is skipped.
void Manager::cleanup()
{
    m_scheduler->cancel(m_attemptTimer);
    m_scheduler->cancel(m_reconnectTimer);
    m_attemptTimer = m_reconnectTimer = 0;
    m_attemptPending = false;
    if (m_engine) {
        EngineConnection *engine = m_engine;
        m_engine = nullptr;
        // Disconnected before closing so that nothing from the old engine can reach this manager
        // or be mistaken for the next attempt. Deletion is deferred because this often runs inside
        // one of the engine's own signals.
        engine->disconnect(this);
        engine->close();
        engine->deleteLater();
    }
}

void Manager::sendPacket(const sio::Packet &packet)
{
    sendEncoded(sio::encode(packet));
}

void Manager::sendEncoded(const std::string &encoded)
{
    // Without an open connection the packet is dropped silently; buffering is up to the socket.
    if (m_engine && m_readyState == ReadyState::Open) {
        m_engine->sendMessage(QString::fromStdString(encoded));
    }
}

// The caller must already have marked itself inactive, or it would be counted here and keep the
// connection open.
void Manager::socketDestroyed()
{
    if (activeSockets().isEmpty()) {
        closeForced();
    }
}

bool Manager::pingExpired()
{
    return m_engine && m_engine->checkPingExpired();
}

// Returns a copy, so callers can loop over it while handlers open, close or create sockets. The
// order is that of the hash and therefore arbitrary.
QList<Socket *> Manager::activeSockets() const
{
    QList<Socket *> result;
    for (Socket *socket : m_sockets) {
        if (socket->isActive()) {
            result.append(socket);
        }
    }
    return result;
}

} // namespace norva::sio
