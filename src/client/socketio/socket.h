// A Socket.IO socket: the link to one namespace over its manager's connection.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace norva::protocol::sio {
struct Packet;
}

namespace norva::sio {

class Manager;

class Socket : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QJsonArray &args)>;

    // Connects: nothing when connected; otherwise the manager opens its connection, unless an attempt is
    // under way or a reconnection is pending, which then stands for this request. After the server has
    // ended or refused the namespace, this is what opens a new connection.
    void open();

    // Ends the namespace from this side (the reference client's socket.disconnect()): tells the server when
    // connected, runs the "disconnect" handlers with "io client disconnect", and stops reconnecting; the
    // manager's connection closes once no namespace uses it. open() connects again.
    void close();

    // Handlers of one event run in the order added. "connect" handlers get an empty array, "disconnect"
    // handlers [reason]; other events get the event's arguments. A handler that throws is reported through
    // handlerFailed, and the others and the link carry on.
    void on(const QString &event, Handler handler);
    void once(const QString &event, Handler handler);
    // Drops every handler of the event, one-shot ones included.
    void off(const QString &event);

    enum class Emitted
    {
        Sent,     // on the wire
        Buffered, // waiting for the next connection
        TooLarge, // its frame exceeds what the server takes (Manager::maxPayload): neither sent nor kept
        Reserved  // a reserved event name: not sent
    };
    // What a buffered event may give way to.
    enum class Buffering
    {
        KeepAll,      // every emit is kept until it is sent
        LatestPrevails // once the buffer passes supersedeAfterBytes, an older buffered emit of the same event
                       // made with LatestPrevails goes when a newer one comes: the newer holds all it said
    };
    // The buffer size from which LatestPrevails emits replace each other; below it every emit is kept.
    static constexpr qint64 supersedeAfterBytes = 16 * 1024 * 1024;

    // Sends the event without an acknowledgement request; while not connected the packet waits in the send
    // buffer and goes out, in order, on the next successful connection before the "connect" handlers run.
    // Reserved event names (connect, connect_error, disconnect, disconnecting, newListener, removeListener)
    // are not sent, nor is an event whose frame would exceed the server's limit: the server would close the
    // connection on it.
    Emitted emitEvent(const QString &event, const QJsonArray &args, Buffering buffering = Buffering::KeepAll);

    // The sid of the server's reply to the namespace connect request; empty when not connected.
    QString id() const { return m_id; }
    bool isConnected() const { return m_connected; }
    // False after the server ended or refused the namespace, until the next open().
    bool isActive() const { return m_active; }
    QString nsp() const { return m_nsp; }
    Manager *manager() const { return m_manager; }
    // Packets waiting for the next connection.
    qsizetype bufferedCount() const { return qsizetype(m_sendBuffer.size()); }
    // The bytes of the packets waiting.
    qint64 bufferedBytes() const { return m_sendBufferBytes; }

Q_SIGNALS:
    // A handler of `event` threw; `description` is what it threw.
    void handlerFailed(const QString &event, const QString &description);
    // An event from the server, just before its handlers run; told whether or not any are registered, so an
    // observer is never dropped by off().
    void eventReceived(const QString &event, const QJsonArray &args);
    // The server refused the namespace; data is its CONNECT_ERROR payload. No handler runs for it.
    void connectRefused(const QJsonValue &data);

private:
    friend class Manager;

    Socket(Manager *manager, const QString &nsp);

    // Called by the manager.
    void onManagerOpen();
    void onManagerClose(const QString &reason);
    void onPacket(const protocol::sio::Packet &packet);
    bool isSettled() const { return !m_active || m_connected; }

    void onConnectReply(const QString &data);
    void onEvent(const QString &data);
    void onServerDisconnect();
    void onConnectError(const QString &data);
    void sendConnect();
    static qint64 frameBytes(const std::string &encoded);
    bool fitsFrame(const std::string &encoded) const;
    void destroy();
    void runHandlers(const QString &event, const QJsonArray &args);

    struct Entry
    {
        quint64 id;
        Handler handler;
        bool once;
    };

    Manager *m_manager;
    QString m_nsp;
    QString m_id;
    bool m_connected = false;
    bool m_active = false;
    bool m_connectSent = false;
    quint64 m_lastHandlerId = 0;
    QHash<QString, std::vector<Entry>> m_handlers;
    struct Waiting
    {
        std::string encoded; // the EVENT packet
        QString supersedable; // the event's name when a newer emit of it may replace this one
    };
    std::vector<Waiting> m_sendBuffer; // packets not yet sent, in order
    qint64 m_sendBufferBytes = 0;
    std::vector<QJsonArray> m_receiveBuffer; // events that arrived before the connect reply
};

} // namespace norva::sio
