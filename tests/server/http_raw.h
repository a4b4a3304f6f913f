// Raw HTTP/1.1 on a blocking socket, for requests no client library would send.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>
#include <QTcpSocket>

// Reads whole HTTP/1.1 responses (Content-Length framed) from a raw connection.
inline QList<QByteArray> readResponses(QTcpSocket &socket, int count, int timeoutMs = 10000)
{
    QList<QByteArray> responses;
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (responses.size() < count && timer.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(200) &&
            socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        data += socket.readAll();
        while (true) {
            const int end = data.indexOf("\r\n\r\n");
            if (end < 0)
                break;
            const QByteArray head = data.left(end);
            const auto match = QRegularExpression(QStringLiteral("(?i)content-length: *(\\d+)"))
                                   .match(QString::fromLatin1(head));
            const int length = match.hasMatch() ? match.captured(1).toInt() : 0;
            if (data.size() < end + 4 + length)
                break;
            responses.append(data.left(end + 4 + length));
            data.remove(0, end + 4 + length);
        }
    }
    return responses;
}

inline int statusOf(const QByteArray &response)
{
    return response.mid(9, 3).toInt();
}

// The body of a response read by readResponses.
inline QByteArray bodyOf(const QByteArray &response)
{
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}
