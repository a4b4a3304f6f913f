/*
 * Runs one namespace's conversation over the manager's shared connection: it asks for the
 * namespace, sends and receives events, and hands them to registered handlers. open() leads to a
 * Connect packet, and the server's reply in onConnectReply() sets m_connected, which decides
 * whether events go straight through or wait. Until then outgoing events collect in m_sendBuffer
 * and early incoming ones in m_receiveBuffer. The manager drives the rest through onManagerOpen(),
 * onManagerClose() and onPacket(). State is updated before handlers run, because a handler may
 * call back into the socket.
 */
#include "socketio/socket.h"

#include "protocol/packets.h"
#include "socketio/logging.h"
#include "socketio/manager.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <exception>

namespace norva::sio {

namespace sio = norva::protocol::sio;

namespace {
// Parses any JSON value (Qt's document parser only takes arrays and objects at the top).
std::optional<QJsonValue> parseJsonValue(const std::string &text)
{
    // Wrapping in brackets makes a scalar parseable, and the size check rejects what the brackets
    // would otherwise let through: empty text becomes [] with 0 elements, and "1,2" becomes [1,2]
    // with 2, so both give nullopt.
    QByteArray wrapped;
    wrapped.reserve(qsizetype(text.size()) + 2);
    wrapped.append('[').append(text.data(), qsizetype(text.size())).append(']');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        return std::nullopt;
    }
    return document.array().at(0);
}

// Takes the array by value, so the caller's event keeps its name. The array must not be empty;
// onEvent() checks that before an event gets here.
QJsonArray withoutName(QJsonArray event)
{
    event.removeFirst();
    return event;
}
} // namespace

Socket::Socket(Manager *manager, const QString &nsp) : QObject(manager), m_manager(manager), m_nsp(nsp) {}

void Socket::open()
{
    if (m_connected) {
        return;
    }
    m_active = true;
    // While the manager is reconnecting, its own loop makes the next attempt, so no second one is
    // started here. If the engine is already open, the Connect packet goes out at once, unless
    // m_connectSent shows that one is already awaiting its reply.
    if (!m_manager->isReconnecting()) {
        m_manager->open();
    }
    if (m_manager->readyState() == Manager::ReadyState::Open && !m_connectSent) {
        sendConnect();
    }
}

void Socket::close()
{
    const bool wasConnected = m_connected;
    // The Disconnect packet is sent before destroy() tells the manager that this socket is
    // finished. A socket that never got its connect reply sends no packet and runs no "disconnect"
    // handlers. Events in m_sendBuffer are kept and go out after a later successful connect.
    if (wasConnected) {
        m_manager->sendPacket({sio::PacketType::Disconnect, m_nsp.toStdString(), std::nullopt, {}});
    }
    if (m_active) {
        destroy();
    }
    if (wasConnected) {
        onManagerClose(QStringLiteral("io client disconnect"));
    }
}

void Socket::on(const QString &event, Handler handler)
{
    // Ids grow across all event names and are not reused, so runHandlers() can find a one-time
    // entry again even after the list has changed.
    m_handlers[event].push_back({++m_lastHandlerId, std::move(handler), false});
}

void Socket::once(const QString &event, Handler handler)
{
    m_handlers[event].push_back({++m_lastHandlerId, std::move(handler), true});
}

void Socket::off(const QString &event)
{
    m_handlers.remove(event);
}

Socket::Emitted Socket::emitEvent(const QString &event, const QJsonArray &args, Buffering buffering)
{
    if (sio::isReservedEventName(event.toStdString())) {
        qCWarning(lcSocketIo) << "not sent:" << event << "is a reserved event name";
        return Emitted::Reserved;
    }
    QJsonArray array = args;
    array.prepend(event);
    std::string encoded = sio::encode({sio::PacketType::Event, m_nsp.toStdString(), std::nullopt,
                                       QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString()});
    // The server closes the whole connection on a message above its limit: such an event never leaves.
    if (!fitsFrame(encoded)) {
        qCDebug(lcSocketIo) << "not sent:" << event << "needs" << frameBytes(encoded)
                            << "bytes, the server takes" << m_manager->maxPayload();
        return Emitted::TooLarge;
    }
    // A connection whose heartbeat is overdue counts as down even though m_connected is still set,
    // so the event is buffered for the next session instead of being written to it.
    if (m_connected && !m_manager->pingExpired()) {
        m_manager->sendEncoded(encoded);
        return Emitted::Sent;
    }
    const bool supersedable = buffering == Buffering::LatestPrevails;
    if (supersedable && m_sendBufferBytes + qint64(encoded.size()) > supersedeAfterBytes) {
        // A link that stays down while the user keeps editing must not grow without end: the older text
        // waiting gives way to this one, which holds all the older said.
        const auto older = std::find_if(m_sendBuffer.begin(), m_sendBuffer.end(),
                                        [&](const Waiting &waiting) { return waiting.supersedable == event; });
        // At most one older entry gives way per call, and the new event is buffered even if the
        // total stays above the threshold. The byte count is reduced before erase() invalidates
        // the iterator.
        if (older != m_sendBuffer.end()) {
            m_sendBufferBytes -= qint64(older->encoded.size());
            m_sendBuffer.erase(older);
        }
    }
    // The size has to be read before the string is moved into the buffer on the next line.
    m_sendBufferBytes += qint64(encoded.size());
    m_sendBuffer.push_back({std::move(encoded), supersedable ? event : QString()});
    return Emitted::Buffered;
}

qint64 Socket::frameBytes(const std::string &encoded)
{
    // For example, the packet 2["a"] has 6 bytes and travels as 42["a"] with 7, so it fits a limit
    // of 7 but not one of 6.
    return qint64(encoded.size()) + 1; // the Engine.IO message type goes in front
}

bool Socket::fitsFrame(const std::string &encoded) const
{
    return frameBytes(encoded) <= m_manager->maxPayload();
}

void Socket::onManagerOpen()
{
    m_connectSent = false;
    sendConnect();
}

void Socket::onManagerClose(const QString &reason)
{
    m_connectSent = false;
    // The old value is kept so that "disconnect" runs once per connected period. The flag is
    // already cleared when handlers run; otherwise open() called from one would return early.
    const bool wasConnected = m_connected;
    m_connected = false;
    m_id.clear();
    if (wasConnected) {
        qCDebug(lcSocketIo) << m_nsp << "disconnected:" << reason;
        runHandlers(QStringLiteral("disconnect"), QJsonArray{reason});
    }
}

void Socket::onPacket(const sio::Packet &packet)
{
    switch (packet.type) {
    case sio::PacketType::Connect:
        onConnectReply(QString::fromStdString(packet.data));
        break;
    case sio::PacketType::Event:
        onEvent(QString::fromStdString(packet.data));
        break;
    case sio::PacketType::Disconnect:
        onServerDisconnect();
        break;
    case sio::PacketType::ConnectError:
        onConnectError(QString::fromStdString(packet.data));
        break;
    case sio::PacketType::Ack:
    case sio::PacketType::BinaryEvent:
    case sio::PacketType::BinaryAck:
        // This client never asks for acknowledgements and carries text only.
        qCDebug(lcSocketIo) << "packet of type" << int(packet.type) << "ignored";
        break;
    }
}

void Socket::onConnectReply(const QString &data)
{
    if (m_connected) {
        qCDebug(lcSocketIo) << m_nsp << "repeated connect reply ignored";
        return;
    }
    const std::optional<QJsonValue> reply = parseJsonValue(data.toStdString());
    const QJsonValue sid = reply ? reply->toObject().value(QLatin1String("sid")) : QJsonValue();
    if (!sid.isString() || sid.toString().isEmpty()) {
        // Not a Socket.IO v5 server: the attempt stays unanswered and its time limit decides.
        qCDebug(lcSocketIo) << m_nsp << "connect reply without a sid:" << data;
        return;
    }
    // Id and flag are set before any handler runs, so a handler can already read the id and emit
    // directly.
    m_id = sid.toString();
    m_connected = true;
    qCDebug(lcSocketIo) << m_nsp << "connected, id" << m_id;
    m_manager->socketSettled();

    // Events that overtook the reply come first, then what was emitted meanwhile, then the handlers.
    std::vector<QJsonArray> received;
    // Swapping into a local list keeps the loop valid when a handler closes the socket, since
    // destroy() clears m_receiveBuffer. The check before each event stops delivery once that has
    // happened.
    received.swap(m_receiveBuffer);
    for (const QJsonArray &event : received) {
        if (!m_connected) {
            return;
        }
        runHandlers(event.first().toString(), withoutName(event));
    }
    std::vector<Waiting> buffered;
    buffered.swap(m_sendBuffer);
    // The count goes to zero together with the swap, as it must match what m_sendBuffer holds.
    m_sendBufferBytes = 0;
    for (const auto &[encoded, supersedable] : buffered) {
        // This session's server may take less than the one the event was checked against.
        if (fitsFrame(encoded)) {
            m_manager->sendEncoded(encoded);
        } else {
            qCDebug(lcSocketIo) << "buffered event dropped:" << frameBytes(encoded)
                                << "bytes, the server takes" << m_manager->maxPayload();
        }
    }
    if (!m_connected) {
        return;
    }
    runHandlers(QStringLiteral("connect"), {});
}

void Socket::onEvent(const QString &data)
{
    const std::optional<QJsonValue> value = parseJsonValue(data.toStdString());
    // An event must be a non-empty array starting with its name: ["msg",1] passes, while [], [5]
    // and {} do not. A malformed one ends the whole engine connection, not just this namespace.
    if (!value || !value->isArray() || value->toArray().isEmpty() || !value->toArray().first().isString()) {
        m_manager->onEngineClosed(QStringLiteral("parse error"));
        return;
    }
    const QJsonArray event = value->toArray();
    if (m_connected) {
        runHandlers(event.first().toString(), withoutName(event));
    } else {
        m_receiveBuffer.push_back(event);
    }
}

void Socket::onServerDisconnect()
{
    qCDebug(lcSocketIo) << m_nsp << "ended by the server";
    // destroy() clears m_active before the "disconnect" handlers run, so a handler that calls
    // open() is not undone afterwards.
    destroy();
    onManagerClose(QStringLiteral("io server disconnect"));
}

void Socket::onConnectError(const QString &data)
{
    // Text that is not valid JSON gives a null payload, and the refusal is still reported. The
    // signal comes last, once the state is reset, so a slot may call open() again.
    const QJsonValue payload = parseJsonValue(data.toStdString()).value_or(QJsonValue());
    qCDebug(lcSocketIo) << m_nsp << "refused by the server:" << payload;
    m_connected = false;
    m_id.clear();
    destroy();
    Q_EMIT connectRefused(payload);
}

void Socket::sendConnect()
{
    m_connectSent = true;
    m_manager->sendPacket({sio::PacketType::Connect, m_nsp.toStdString(), std::nullopt, {}});
}

void Socket::destroy()
{
    m_active = false;
    m_connectSent = false;
    // Nothing received for a namespace that is gone will ever be delivered.
    m_receiveBuffer.clear();
    m_manager->socketDestroyed();
}

void Socket::runHandlers(const QString &event, const QJsonArray &args)
{
    if (event != QLatin1String("connect") && event != QLatin1String("disconnect"))
        Q_EMIT eventReceived(event, args);
    const auto it = m_handlers.constFind(event);
    if (it == m_handlers.constEnd()) {
        return;
    }
    // Handlers may add or drop handlers; this round runs the ones present when it began.
    const std::vector<Entry> snapshot = *it;
    for (const Entry &entry : snapshot) {
        // A one-time entry is removed before its handler is called, so the same event raised from
        // inside it does not run it twice. The list is looked up afresh because an earlier handler
        // may have called off().
        if (entry.once) {
            auto live = m_handlers.find(event);
            if (live != m_handlers.end()) {
                std::erase_if(*live, [&](const Entry &e) { return e.id == entry.id; });
            }
        }
        // Exceptions are caught per handler, so one that throws does not keep the later ones from
        // running.
        try {
            entry.handler(args);
        } catch (const std::exception &error) {
            qCDebug(lcSocketIo) << "handler of" << event << "threw:" << error.what();
            Q_EMIT handlerFailed(event, QString::fromUtf8(error.what()));
        } catch (...) {
            qCDebug(lcSocketIo) << "handler of" << event << "threw";
            Q_EMIT handlerFailed(event, QStringLiteral("unknown error"));
        }
    }
}

} // namespace norva::sio
