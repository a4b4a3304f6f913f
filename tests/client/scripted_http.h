// An HTTP peer for tests of one class: scripted answers per request line, one connection per request; and
// on /socket.io/ a Socket.IO server of the fewest words, whose events the test sends when it likes.
#pragma once

#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// An HTTP peer that answers each path with a fixed status and body, after an optional delay.
class ScriptedHttp : public QObject
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        QByteArray contentType = {};
    };

    ScriptedHttp()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        });
    }

    ~ScriptedHttp() override
    {
        // The connections end with the server below: nothing of theirs may reach the members gone by then.
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }

    // From now on nobody answers on the port, as when the server has gone.
    void stopListening() { m_server.close(); }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    QMap<QString, QList<Answer>> answers; // "GET /get_files" → answers in turn (the last one repeats)
    QStringList requests;                 // request lines as they came, queries included (not /socket.io/)

    // Socket.IO: the namespaces every link has joined, in order ("/", "/pc", ...). A namespace listed in
    // `refused` is refused.
    QStringList joined;
    QSet<QByteArray> refused;
    // Sends the EVENT `arrayJson` (["name", args...]) to every link that joined `nsp`.
    void emitEvent(const QByteArray &nsp, const QByteArray &arrayJson)
    {
        for (auto link = m_links.cbegin(); link != m_links.cend(); ++link)
            if (link.value().contains(nsp))
                sendText(link.key(), "42" + (nsp == "/" ? QByteArray() : nsp + ',') + arrayJson);
    }
    // Ends every link at once, as a server that went away for a moment.
    void dropLinks()
    {
        const auto links = m_links.keys();
        m_links.clear();
        for (QTcpSocket *link : links)
            link->abort();
    }
    int links() const { return int(m_links.size()); }

private:
    void serve(QTcpSocket *socket)
    {
        if (m_links.contains(socket)) {
            readFrames(socket);
            return;
        }
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        if (head.startsWith("GET /socket.io/")) {
            upgrade(socket, head);
            buffer.remove(0, end + 4);
            m_links[socket] = {};
            m_frames[socket] = std::exchange(buffer, {});
            readFrames(socket);
            return;
        }
        const qsizetype lengthAt = head.toLower().indexOf("content-length:");
        const qsizetype length =
            lengthAt < 0 ? 0 : head.mid(lengthAt + 15).split('\r').first().trimmed().toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        const QList<QByteArray> line = head.split('\r').first().split(' ');
        const QString request = QString::fromLatin1(line.value(0) + ' ' + line.value(1));
        requests << request;
        // A request with a query takes the answers of its path when it has none of its own.
        const QString key = answers.contains(request) ? request : request.section(QLatin1Char('?'), 0, 0);
        QList<Answer> &queue = answers[key];
        const Answer answer = queue.size() > 1 ? queue.takeFirst() : queue.value(0, Answer{404, "no"});
        QTimer::singleShot(answer.delayMs, socket, [socket, answer] {
            const QByteArray type =
                answer.contentType.isEmpty() ? QByteArray() : "Content-Type: " + answer.contentType + "\r\n";
            socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n" + type +
                          "Content-Length: " + QByteArray::number(answer.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + answer.body);
            socket->disconnectFromHost();
        });
    }

    void upgrade(QTcpSocket *socket, const QByteArray &head)
    {
        QByteArray key;
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        sendText(socket, R"(0{"sid":"scripted","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_links.remove(socket);
            m_frames.remove(socket);
        });
    }

    static void sendText(QTcpSocket *socket, const QByteArray &payload)
    {
        QByteArray frame(1, char(0x81));
        if (payload.size() < 126) {
            frame += char(payload.size());
        } else {
            frame += char(126);
            frame += char(payload.size() >> 8);
            frame += char(payload.size() & 0xFF);
        }
        socket->write(frame + payload);
    }

    // The client's frames are masked, and small here.
    void readFrames(QTcpSocket *socket)
    {
        QByteArray &in = m_frames[socket];
        in += socket->readAll();
        while (in.size() >= 6) {
            qsizetype length = quint8(in[1]) & 0x7F;
            qsizetype at = 2;
            if (length == 126) {
                if (in.size() < 8)
                    return;
                length = (quint8(in[2]) << 8) | quint8(in[3]);
                at = 4;
            }
            if (in.size() < at + 4 + length)
                return;
            const QByteArray mask = in.mid(at, 4);
            QByteArray payload = in.mid(at + 4, length);
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ mask[i & 3]);
            const int opcode = in[0] & 0x0F;
            in.remove(0, at + 4 + length);
            if (opcode == 0x8) {
                socket->abort();
                return;
            }
            if (opcode == 0x1)
                onPacket(socket, payload);
        }
    }

    void onPacket(QTcpSocket *socket, const QByteArray &packet)
    {
        if (!packet.startsWith("40"))
            return; // pongs and events: nothing to answer
        QByteArray nsp = "/";
        if (packet.size() > 2 && packet[2] == '/')
            nsp = packet.mid(2).split(',').first();
        const QByteArray prefix = nsp == "/" ? QByteArray() : nsp + ',';
        if (refused.contains(nsp)) {
            sendText(socket, "44" + prefix + R"({"message":"refused"})");
            return;
        }
        m_links[socket].insert(nsp);
        joined << QString::fromLatin1(nsp);
        sendText(socket, "40" + prefix + R"({"sid":"s)" + QByteArray::number(joined.size()) + "\"}");
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, QSet<QByteArray>> m_links; // the WebSocket links and their namespaces
    QHash<QTcpSocket *, QByteArray> m_frames;
};
