// A raw WebSocket peer on a blocking QTcpSocket, for tests that need what a well-behaved library never does:
// stop reading, flood one kind of packet, or read frames one at a time.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <optional>

class WsPeer
{
public:
    // Connects and completes the Engine.IO WebSocket handshake (no frame is read). `receiveBuffer` > 0 asks
    // the system for a small receive buffer, so that a peer that stops reading is soon owed frames.
    // `to` and `from`: the server's address and the local one to speak from (any when null).
    bool open(quint16 port, int receiveBuffer = 0, const QByteArray &extraHeaders = {},
              const QHostAddress &to = QHostAddress(QHostAddress::LocalHost), const QHostAddress &from = {})
    {
        if (receiveBuffer > 0) {
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
            // Qt itself would otherwise read everything that arrives, whenever the test waits on the socket.
            socket.setReadBufferSize(receiveBuffer);
        }
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(to, port);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: " + to.toString().toLatin1() + ":" +
                     QByteArray::number(port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                     extraHeaders + "\r\n");
        while (!buffer.contains("\r\n\r\n")) {
            if (!socket.waitForReadyRead(5000))
                return false;
            buffer += socket.readAll();
        }
        const int end = buffer.indexOf("\r\n\r\n");
        status = buffer.mid(9, 3).toInt();
        buffer.remove(0, end + 4);
        return status == 101;
    }

    // One masked text frame.
    void sendText(const QByteArray &payload, bool flush = true) { sendFrame(0x1, payload, flush); }

    // One masked frame of any opcode (0x9: a ping).
    void sendFrame(int opcode, const QByteArray &payload, bool flush = true)
    {
        socket.write(encodeFrame(opcode, payload));
        if (flush)
            socket.flush();
    }

    // A masked frame as a client sends it.
    static QByteArray encodeFrame(int opcode, const QByteArray &payload)
    {
        QByteArray frame;
        frame += char(0x80 | opcode);
        const qint64 size = payload.size();
        if (size < 126) {
            frame += char(0x80 | size);
        } else if (size <= 0xFFFF) {
            frame += char(0x80 | 126);
            frame += char(size >> 8);
            frame += char(size & 0xFF);
        } else {
            frame += char(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += char((size >> shift) & 0xFF);
        }
        const quint32 mask = QRandomGenerator::global()->generate();
        const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
        frame.append(key, 4);
        const qsizetype start = frame.size();
        frame += payload;
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame[start + i] = char(frame[start + i] ^ key[i & 3]);
        return frame;
    }

    // The next text frame's payload, or nothing when the connection ended or nothing came in time.
    std::optional<QByteArray> nextText(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (true) {
            if (auto frame = takeFrame()) {
                if (frame->first == 0x1)
                    return frame->second;
                if (frame->first == 0x8)
                    return std::nullopt;
                continue;
            }
            if (timer.elapsed() > timeoutMs)
                return std::nullopt;
            if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState &&
                socket.bytesAvailable() == 0)
                return std::nullopt;
            buffer += socket.readAll();
        }
    }

    QTcpSocket socket;
    int status = 0;

private:
    std::optional<std::pair<int, QByteArray>> takeFrame()
    {
        if (buffer.size() < 2)
            return std::nullopt;
        const auto *b = reinterpret_cast<const unsigned char *>(buffer.constData());
        qint64 length = b[1] & 0x7F;
        int header = 2;
        if (length == 126) {
            if (buffer.size() < 4)
                return std::nullopt;
            length = (b[2] << 8) | b[3];
            header = 4;
        } else if (length == 127) {
            if (buffer.size() < 10)
                return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | b[2 + i];
            header = 10;
        }
        if (buffer.size() < header + length)
            return std::nullopt;
        std::pair<int, QByteArray> frame{b[0] & 0x0F, buffer.mid(header, length)};
        buffer.remove(0, header + length);
        return frame;
    }

    QByteArray buffer;
};
