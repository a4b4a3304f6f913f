#include "socketio/engine_connection.h"

#include "protocol/packets.h"
#include "socketio/logging.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <climits>

namespace norva::sio {

namespace eio = norva::protocol::eio;

namespace {
// A socket that was asked to close gets this long to finish its closing handshake before it is dropped.
constexpr int closingGraceMs = 1000;

std::string toStd(const QString &text)
{
    return text.toUtf8().toStdString();
}

QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
} // namespace

EngineConnection::EngineConnection(Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_scheduler(scheduler)
{
}

EngineConnection::~EngineConnection()
{
    m_scheduler.cancel(m_pingTimer);
    m_scheduler.cancel(m_expiryClose);
    releaseSocket();
}

void EngineConnection::open(const QUrl &url)
{
    if (m_state != State::Idle) {
        return;
    }
    m_state = State::Opening;
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this, &EngineConnection::onTextFrame);
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this] {
        // This link carries text only; binary data is a frame it cannot place.
        fail(QStringLiteral("parse error"));
    });
    connect(socket, &QWebSocket::disconnected, this, [this] { fail(QStringLiteral("transport close")); });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(socket, &QWebSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
#else
    connect(
        socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError error) {
#endif
        qCDebug(lcSocketIo) << "websocket error" << error << (m_socket ? m_socket->errorString() : QString());
        // The peer going away is an ordinary close, as the WebSocket's close event reports it elsewhere.
        fail(error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("transport close")
                                                             : QStringLiteral("transport error"));
    });
    qCDebug(lcSocketIo) << "opening" << url;
    socket->open(url);
}

void EngineConnection::sendMessage(const QString &payload)
{
    if (m_state != State::Open) {
        return;
    }
    sendFrame(fromStd(eio::encode({eio::PacketType::Message, toStd(payload)})));
}

void EngineConnection::close()
{
    if (m_state == State::Closed) {
        return;
    }
    m_state = State::Closed;
    m_scheduler.cancel(m_pingTimer);
    m_scheduler.cancel(m_expiryClose);
    m_pingTimer = m_expiryClose = 0;
    releaseSocket();
}

bool EngineConnection::checkPingExpired()
{
    if (m_state != State::Open || m_scheduler.now() <= m_pingDeadline) {
        return false;
    }
    if (m_expiryClose == 0) {
        m_expiryClose = m_scheduler.schedule(0, this, [this] {
            m_expiryClose = 0;
            fail(QStringLiteral("ping timeout"));
        });
    }
    return true;
}

void EngineConnection::onTextFrame(const QString &frame)
{
    if (m_state == State::Closed) {
        return;
    }
    auto decoded = eio::decode(toStd(frame));
    if (auto *error = std::get_if<protocol::DecodeError>(&decoded)) {
        qCDebug(lcSocketIo) << "undecodable engine frame:" << QString::fromStdString(error->message);
        fail(QStringLiteral("parse error"));
        return;
    }
    const eio::Packet &packet = std::get<eio::Packet>(decoded);
    const bool open = m_state == State::Open;
    switch (packet.type) {
    case eio::PacketType::Open:
        if (open) {
            fail(QStringLiteral("parse error"));
        } else {
            onHandshake(packet.data);
        }
        break;
    case eio::PacketType::Close:
        fail(QStringLiteral("transport close"));
        break;
    case eio::PacketType::Ping:
        if (!open) {
            fail(QStringLiteral("parse error"));
            break;
        }
        sendFrame(fromStd(eio::encode({eio::PacketType::Pong, {}})));
        resetPingTimeout();
        break;
    case eio::PacketType::Message:
        if (!open) {
            fail(QStringLiteral("parse error"));
            break;
        }
        Q_EMIT message(fromStd(packet.data));
        break;
    case eio::PacketType::Pong:
    case eio::PacketType::Upgrade:
    case eio::PacketType::Noop:
        break;
    }
}

void EngineConnection::onHandshake(const std::string &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(data), &error);
    const QJsonObject handshake = document.object();
    const QJsonValue sid = handshake.value(QLatin1String("sid"));
    const QJsonValue interval = handshake.value(QLatin1String("pingInterval"));
    const QJsonValue timeout = handshake.value(QLatin1String("pingTimeout"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !sid.isString() ||
        sid.toString().isEmpty() || !interval.isDouble() || !timeout.isDouble() || interval.toDouble() < 0 ||
        timeout.toDouble() < 0) {
        qCDebug(lcSocketIo) << "unusable handshake" << QByteArray::fromStdString(data);
        fail(QStringLiteral("parse error"));
        return;
    }
    m_sid = sid.toString();
    // Keep the sum well inside the timer's range, as the reference client does.
    m_pingInterval = qint64(std::min(interval.toDouble(), double(INT_MAX)));
    m_pingTimeout = qint64(std::min(timeout.toDouble(), double(INT_MAX)));
    const QJsonValue maxPayload = handshake.value(QLatin1String("maxPayload"));
    m_maxPayload = maxPayload.isDouble() && maxPayload.toDouble() > 0 ? qint64(maxPayload.toDouble()) : 0;
    m_state = State::Open;
    resetPingTimeout();
    qCDebug(lcSocketIo) << "engine open, sid" << m_sid << "ping" << m_pingInterval << "+" << m_pingTimeout;
    Q_EMIT opened();
}

void EngineConnection::resetPingTimeout()
{
    m_scheduler.cancel(m_pingTimer);
    const qint64 delay = std::min<qint64>(m_pingInterval + m_pingTimeout, INT_MAX);
    m_pingDeadline = m_scheduler.now() + delay;
    m_pingTimer = m_scheduler.schedule(delay, this, [this] {
        m_pingTimer = 0;
        fail(QStringLiteral("ping timeout"));
    });
}

void EngineConnection::sendFrame(const QString &frame)
{
    if (m_socket) {
        m_socket->sendTextMessage(frame);
    }
}

void EngineConnection::fail(const QString &reason)
{
    if (m_state == State::Closed) {
        return;
    }
    qCDebug(lcSocketIo) << "engine closed:" << reason;
    close();
    Q_EMIT closed(reason);
}

void EngineConnection::releaseSocket()
{
    if (!m_socket) {
        return;
    }
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    // The socket may be in the middle of delivering a frame to us: let it finish closing on its own, away
    // from this object, and drop it once it has (or after a grace period).
    socket->setParent(nullptr);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(closingGraceMs, socket, &QObject::deleteLater);
    QMetaObject::invokeMethod(
        socket, [socket] { socket->close(); }, Qt::QueuedConnection);
}

} // namespace norva::sio
