// One HTTP/1.1 request on a connection of its own, from a chosen local address: what the suites that speak
// as a phone (or as the PC, on loopback) send and read back.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>

struct Answer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// `from` null: from loopback to loopback; otherwise from that address to `to`.
inline Answer askOnce(const QHostAddress &from, const QHostAddress &to, quint16 port,
                      const QByteArray &method, const QByteArray &target, const QByteArray &headers = {},
                      const QByteArray &body = {}, int timeoutMs = 10000)
{
    QTcpSocket socket;
    const bool device = !from.isNull();
    if (device)
        socket.bind(from);
    socket.connectToHost(device ? to : QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(5000))
        return {};
    const QByteArray host =
        (device ? to.toString().toLatin1() : QByteArray("127.0.0.1")) + ":" + QByteArray::number(port);
    socket.write(
        method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
        (body.isEmpty() ? QByteArray() : "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
        "Connection: close\r\n\r\n" + body);
    QByteArray data;
    while (socket.waitForReadyRead(timeoutMs) || socket.bytesAvailable())
        data += socket.readAll();
    data += socket.readAll();
    Answer answer;
    const int end = data.indexOf("\r\n\r\n");
    answer.head = data.left(end);
    answer.body = data.mid(end + 4);
    answer.status = data.mid(9, 3).toInt();
    return answer;
}

// Whether this process runs inside the test's network namespace (tests/server/in_test_namespace.sh), where
// `phone` is one of this machine's addresses.
inline bool inTestNamespace(const QHostAddress &phone)
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address == phone)
            return true;
    return false;
}

// Gives the phone's side of the namespace the addresses 10.77.0.<first> to 10.77.0.<last>: other devices.
inline bool addDeviceAddresses(int first, int last)
{
    for (int device = first; device <= last; ++device)
        if (QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"),
                                                     QStringLiteral("10.77.0.%1/24").arg(device),
                                                     QStringLiteral("dev"), QStringLiteral("norva-phone")}) !=
            0)
            return false;
    return true;
}
