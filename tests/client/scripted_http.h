// An HTTP peer for tests of one class: scripted answers per request line, one connection per request.
#pragma once

#include <QHash>
#include <QMap>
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

    // From now on nobody answers on the port, as when the server has gone.
    void stopListening() { m_server.close(); }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    QMap<QString, QList<Answer>> answers; // "GET /get_files" → answers in turn (the last one repeats)
    QStringList requests;                 // request lines as they came, queries included

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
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

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
