// server.exe under hostile or careless peers: foreign Host and Origin headers, peers that stop reading,
// bytes that are not UTF-8, running out of descriptors, and a registration large enough to take seconds.
// Always the real binary over real sockets.
#include "http_raw.h"
#include "process_figures.h"
#include "server_process.h"
#include "ws_peer.h"

#include <QtNetwork>
#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QList<QByteArray> exchange(quint16 port, const QByteArray &bytes, int responses)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    return readResponses(socket, responses);
}

bool isJsonError(const QByteArray &body)
{
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && doc.object().value(QStringLiteral("error")).isString();
}

// Joins namespace "/" on a raw peer: reads the open packet, sends CONNECT, reads its answer.
bool join(WsPeer &peer)
{
    const auto open = peer.nextText();
    if (!open || !open->startsWith('0'))
        return false;
    peer.sendText("40");
    const auto joined = peer.nextText();
    return joined && joined->startsWith("40{");
}

} // namespace

class TestServerHardening : public QObject
{
    Q_OBJECT

private:
    ServerProcess server;

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.error)); }

    void hostAndOrigin_data();
    void hostAndOrigin();
    void webSocketFromForeignOrigin();
    void targetThatIsNotUtf8();
    void headAnswersHaveNoBody_data();
    void headAnswersHaveNoBody();
    void headRefusedBeforeItsHeadIsRead_data();
    void headRefusedBeforeItsHeadIsRead();
    void abortedDownload_data();
    void abortedDownload();
    void offeredPathSwappedForFifo();
    void nonReaderIsDropped();
    void slowReaderGetsLatestText();
    void descriptorLimit();
    void largeRegistrationDoesNotStall();
};

void TestServerHardening::hostAndOrigin_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");
    const QByteArray port = QByteArray::number(server.port);
    const QByteArray self = "127.0.0.1:" + port;

    QTest::newRow("no Host (HTTP/1.0)") << QByteArray() << 200;
    QTest::newRow("the PC client's headers") << "Host: " + self + "\r\n" << 200;
    QTest::newRow("localhost with port") << "Host: localhost:" + port + "\r\n" << 200;
    QTest::newRow("localhost in capitals") << QByteArray("Host: LOCALHOST\r\n") << 200;
    QTest::newRow("another loopback address") << QByteArray("Host: 127.0.0.2\r\n") << 200;
    QTest::newRow("IPv6 loopback") << "Host: [::1]:" + port + "\r\n" << 200;
    QTest::newRow("Origin of the same host") << "Host: " + self + "\r\nOrigin: http://" + self + "\r\n" << 200;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            QTest::newRow("an address of this machine")
                << "Host: " + address.toString().toLatin1() + ":" + port + "\r\n" << 200;
            break;
        }
    }

    QTest::newRow("DNS rebinding: a foreign name") << QByteArray("Host: attacker.example\r\n") << 403;
    QTest::newRow("a foreign name with the port") << "Host: attacker.example:" + port + "\r\n" << 403;
    QTest::newRow("a name that merely starts like loopback") << QByteArray("Host: 127.0.0.1.example\r\n") << 403;
    QTest::newRow("an address of another machine") << QByteArray("Host: 192.0.2.7\r\n") << 403;
    QTest::newRow("IPv6 without brackets") << QByteArray("Host: ::1\r\n") << 403;
    QTest::newRow("empty port") << QByteArray("Host: 127.0.0.1:\r\n") << 403;
    QTest::newRow("a foreign Origin") << "Host: " + self + "\r\nOrigin: http://attacker.example\r\n" << 403;
    QTest::newRow("Origin null") << "Host: " + self + "\r\nOrigin: null\r\n" << 403;
    QTest::newRow("Origin with another scheme") << "Host: " + self + "\r\nOrigin: https://" + self + "\r\n" << 403;
    QTest::newRow("Origin without the port") << "Host: " + self + "\r\nOrigin: http://127.0.0.1\r\n" << 403;
    QTest::newRow("Origin but no Host") << QByteArray("Origin: http://127.0.0.1\r\n") << 403;
}

void TestServerHardening::hostAndOrigin()
{
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    const QByteArray version = headers.contains("Host:") ? "HTTP/1.1" : "HTTP/1.0";
    const auto responses = exchange(server.port, "GET /get_files " + version + "\r\n" + headers + "\r\n", 1);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(statusOf(responses[0]), status);
    if (status == 403)
        QVERIFY2(isJsonError(bodyOf(responses[0])), responses[0].constData());
    else
        QVERIFY(QJsonDocument::fromJson(bodyOf(responses[0])).isArray());
}

// A web page in the user's browser must not read or change the shared text.
void TestServerHardening::webSocketFromForeignOrigin()
{
    WsPeer foreign;
    QVERIFY(!foreign.open(server.port, 0, "Origin: http://attacker.example\r\n"));
    QCOMPARE(foreign.status, 403);

    WsPeer same;
    QVERIFY(same.open(server.port, 0, "Origin: http://127.0.0.1:" + QByteArray::number(server.port) + "\r\n"));
    QVERIFY(join(same));
}

// The answer to a target with a raw non-UTF-8 byte is valid JSON, and the request behind it is answered.
void TestServerHardening::targetThatIsNotUtf8()
{
    const auto responses = exchange(server.port,
                                    "GET /\xff\xfe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                    "GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                    2);
    QCOMPARE(responses.size(), 2);
    QCOMPARE(statusOf(responses[0]), 404);
    QVERIFY2(isJsonError(bodyOf(responses[0])), responses[0].constData());
    QCOMPARE(statusOf(responses[1]), 200);
}

// An answer to HEAD, a refusal included, carries the length its body would have but no body, so the next
// answer on the connection starts where the client expects it.
void TestServerHardening::headAnswersHaveNoBody_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("no such route") << QByteArray("HEAD /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 404;
    QTest::newRow("a method the route does not take")
        << QByteArray("HEAD /upload_files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 405;
    QTest::newRow("a foreign Host")
        << QByteArray("HEAD /get_files HTTP/1.1\r\nHost: attacker.example\r\n\r\n") << 403;
    QTest::newRow("a foreign Origin")
        << QByteArray("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://attacker.example\r\n\r\n") << 403;
    QTest::newRow("a Socket.IO handshake that is refused")
        << QByteArray("HEAD /socket.io/?EIO=3&transport=websocket HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400;
}

void TestServerHardening::headAnswersHaveNoBody()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request + "GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray data;
    while (socket.waitForReadyRead(5000) || socket.bytesAvailable())
        data += socket.readAll();
    const int firstEnd = data.indexOf("\r\n\r\n");
    QVERIFY(firstEnd > 0);
    QCOMPARE(statusOf(data), status);
    QVERIFY(!data.left(firstEnd).contains("Content-Length: 0"));
    QVERIFY2(data.mid(firstEnd + 4).startsWith("HTTP/1.1 200"), data.constData());
}

// A HEAD refused before its head could be parsed (too large, a version or field the server cannot read,
// or no room for another connection) still gets an answer without a body.
void TestServerHardening::headRefusedBeforeItsHeadIsRead_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("status");
    QTest::newRow("headers over the limit")
        << QByteArray("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + QByteArray(20000, 'l') + "\r\n\r\n") << false
        << 431;
    QTest::newRow("an unknown version") << QByteArray("HEAD / HTTP/1.7\r\nHost: 127.0.0.1\r\n\r\n") << false << 400;
    QTest::newRow("a malformed field") << QByteArray("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Field: x\r\n\r\n")
                                       << false << 400;
    QTest::newRow("no room for another connection") << QByteArray("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                                    << true << 503;
}

void TestServerHardening::headRefusedBeforeItsHeadIsRead()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, busy);
    QFETCH(int, status);
    ServerProcess limited;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    quint16 port = server.port;
    if (busy) {
        // Connections in the middle of a request's body cannot be closed to make room.
        limited.wrapper = {QStringLiteral("prlimit"), QStringLiteral("--nofile=64:64")};
        QVERIFY2(limited.start(), qPrintable(limited.error));
        port = limited.port;
        for (int i = 0; i < 80; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            if (socket->waitForConnected(2000)) {
                socket->write("POST /upload_files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: 1000\r\n\r\n{");
                socket->flush();
            }
            held.push_back(std::move(socket));
        }
    }
    const auto answerTo = [&](const QByteArray &sent) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write(sent);
        QByteArray data;
        while (socket.waitForReadyRead(5000) || socket.bytesAvailable())
            data += socket.readAll();
        return data;
    };
    QByteArray data = answerTo(request);
    // The held connections may still be on their way in: the server is full once they all are.
    for (int tries = 0; busy && statusOf(data) != status && tries < 50; ++tries) {
        QTest::qWait(100);
        data = answerTo(request);
    }
    QCOMPARE(statusOf(data), status);
    const int end = data.indexOf("\r\n\r\n");
    QVERIFY(end > 0);
    QVERIFY2(data.size() == end + 4, data.constData()); // the head, and nothing after it
}

namespace {

// Offers `path` through the PC's route and returns its id in the phones' list (loopback needs no token).
QByteArray offer(quint16 port, const QString &path)
{
    const QByteArray body = R"({"file_paths":[")" + path.toUtf8() + R"("]})";
    exchange(port,
             "POST /upload_files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body,
             1);
    const auto listed = exchange(port, "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1);
    if (listed.isEmpty())
        return {};
    for (const auto &file : QJsonDocument::fromJson(bodyOf(listed[0])).array())
        if (file.toObject().value(QStringLiteral("name")).toString() == QFileInfo(path).fileName())
            return file.toObject().value(QStringLiteral("id")).toString().toLatin1();
    return {};
}

} // namespace

// A phone that cancels a download of a large file (its browser closes the connection, or resets it) ends
// only that download. The server runs as the app starts it, detached, with the default action for a write to
// a closed connection, which would otherwise end the process.
void TestServerHardening::abortedDownload_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("the connection closes") << false;
    QTest::newRow("the connection is reset") << true;
}

void TestServerHardening::abortedDownload()
{
    QFETCH(bool, reset);
    ServerProcess own;
    own.wrapper = {QStringLiteral("env"), QStringLiteral("--default-signal=PIPE")};
    QVERIFY2(own.start(), qPrintable(own.error));
    QTemporaryDir folder;
    QFile large(folder.filePath(QStringLiteral("film.mp4")));
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(512LL * 1024 * 1024)); // sparse: no disk used
    large.close();
    const QByteArray id = offer(own.port, large.fileName());
    QVERIFY(!id.isEmpty());

    for (int attempt = 0; attempt < 3; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, own.port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /api/files/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        qint64 got = 0;
        while (got < 4 * 1024 * 1024 && socket.waitForReadyRead(5000))
            got += socket.readAll().size();
        QVERIFY(got >= 4 * 1024 * 1024);
        if (reset) {
            const linger abortive{1, 0};
            ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            socket.abort();
        } else {
            ::shutdown(int(socket.socketDescriptor()), SHUT_RDWR);
            socket.close();
        }
        QTest::qWait(300);
        QVERIFY2(own.running(), qPrintable(QStringLiteral("the server ended with status %1").arg(own.process.exitCode())));
    }
    // The next phone is served.
    QFile small(folder.filePath(QStringLiteral("note.txt")));
    QVERIFY(small.open(QIODevice::WriteOnly) && small.write("still here") == 10);
    small.close();
    const QByteArray smallId = offer(own.port, small.fileName());
    const auto responses = exchange(own.port, "GET /api/files/" + smallId + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(statusOf(responses[0]), 200);
    QCOMPARE(bodyOf(responses[0]), QByteArray("still here"));
}

// An offered path that becomes a FIFO (a link switched to one between the listing and the download) is not
// served, and never blocks the server on opening it.
void TestServerHardening::offeredPathSwappedForFifo()
{
    QTemporaryDir folder;
    const QByteArray regular = QFile::encodeName(folder.filePath(QStringLiteral("photo.jpg")));
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("pipe")));
    const QByteArray link = QFile::encodeName(folder.filePath(QStringLiteral("offered.jpg")));
    const QByteArray spare = QFile::encodeName(folder.filePath(QStringLiteral("spare")));
    QFile file(QString::fromLocal8Bit(regular));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("jpeg bytes") == 10);
    file.close();
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QCOMPARE(::symlink(regular.constData(), link.constData()), 0);
    const QByteArray id = offer(server.port, QString::fromLocal8Bit(link));
    QVERIFY(!id.isEmpty());

    // The link flips between the file and the FIFO as fast as it can, atomically, while the phone downloads.
    std::atomic<bool> flipping{true};
    std::thread flipper([&] {
        for (bool toFifo = true; flipping; toFifo = !toFifo) {
            ::unlink(spare.constData());
            if (::symlink(toFifo ? fifo.constData() : regular.constData(), spare.constData()) == 0)
                ::rename(spare.constData(), link.constData());
        }
    });
    int served = 0;
    int refused = 0;
    int unanswered = 0;
    for (int i = 0; i < 300 && unanswered == 0; ++i) {
        const auto responses = exchange(server.port, "GET /api/files/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1);
        if (responses.isEmpty())
            ++unanswered;
        else if (statusOf(responses[0]) == 200 && bodyOf(responses[0]) == "jpeg bytes")
            ++served;
        else if (statusOf(responses[0]) == 404)
            ++refused;
    }
    flipping = false;
    flipper.join();
    QCOMPARE(unanswered, 0);
    QVERIFY2(served > 0 && refused > 0, qPrintable(QStringLiteral("%1 served, %2 refused").arg(served).arg(refused)));
    QCOMPARE(served + refused, 300);
}

// A peer that sends and never reads is dropped once it owes more than its cap; the others keep relaying and
// the server gives the memory back.
void TestServerHardening::nonReaderIsDropped()
{
    WsPeer sender, receiver;
    QVERIFY(sender.open(server.port) && join(sender));
    QVERIFY(receiver.open(server.port) && join(receiver));

    WsPeer flooder;
    QVERIFY(flooder.open(server.port, 4096));
    // Each CONNECT to an unknown namespace is answered; the flooder reads none of the answers.
    const int connects = 400000;
    for (int i = 0; i < connects; ++i) {
        flooder.sendText("40/nope,", false);
        if (i % 4096 == 0) {
            flooder.socket.flush();
            if (flooder.socket.state() == QAbstractSocket::ConnectedState)
                flooder.socket.waitForBytesWritten(50);
        }
        if (flooder.socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    if (flooder.socket.state() == QAbstractSocket::ConnectedState)
        flooder.socket.waitForBytesWritten(2000);
    // Now read: the server must have ended the connection well before answering everything.
    int answers = 0;
    while (flooder.nextText(3000))
        ++answers;
    QVERIFY2(answers < connects, qPrintable(QStringLiteral("%1 answers").arg(answers)));
    QCOMPARE(flooder.socket.state(), QAbstractSocket::UnconnectedState);
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += server.process.readAllStandardError()).contains("does not read"), 5000);

    sender.sendText(R"(42["message","still relaying"])");
    QCOMPARE(receiver.nextText(), std::optional<QByteArray>(R"(42["message","still relaying"])"));
    const qint64 kb = residentKb(server.process.processId());
    QVERIFY2(kb > 0 && kb < 64 * 1024, qPrintable(QStringLiteral("%1 kB resident").arg(kb)));
}

// A peer that stops reading while texts are relayed is not dropped: what it still waits for is replaced by
// each newer text, and it gets the latest one when it reads again.
void TestServerHardening::slowReaderGetsLatestText()
{
    WsPeer sender, slow;
    QVERIFY(sender.open(server.port) && join(sender));
    QVERIFY(slow.open(server.port, 4096) && join(slow));

    const QByteArray filler(64 * 1024, 'x');
    const int texts = 1500; // 96 MiB in all: more than any one peer may be owed
    for (int i = 0; i < texts; ++i) {
        sender.sendText(R"(42["message",")" + QByteArray::number(i) + " " + filler + R"("])");
        sender.socket.waitForBytesWritten(1000);
    }
    sender.sendText(R"(42["message","last"])");
    QTRY_VERIFY_WITH_TIMEOUT(sender.socket.bytesToWrite() == 0 || !sender.socket.waitForBytesWritten(100),
                             10000);
    const qint64 kb = residentKb(server.process.processId());

    std::optional<QByteArray> text, last;
    int received = 0;
    while ((text = slow.nextText(3000))) {
        last = text;
        ++received;
    }
    QVERIFY2(last == QByteArray(R"(42["message","last"])"), last ? last->left(40).constData() : "nothing");
    QVERIFY2(received < texts, qPrintable(QStringLiteral("%1 texts").arg(received)));
    QVERIFY2(kb > 0 && kb < 128 * 1024, qPrintable(QStringLiteral("%1 kB resident").arg(kb)));
    QCOMPARE(slow.socket.state(), QAbstractSocket::ConnectedState);
}

// With every descriptor in use, the server neither spins nor stops answering the PC: idle connections make
// room for new ones.
void TestServerHardening::descriptorLimit()
{
    ServerProcess limited;
    limited.wrapper = {QStringLiteral("prlimit"), QStringLiteral("--nofile=64:64")};
    QVERIFY2(limited.start(), qPrintable(limited.error));

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 150; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, limited.port);
        socket->waitForConnected(2000);
        idle.push_back(std::move(socket));
    }
    const double cpuBefore = cpuSeconds(limited.process.processId());
    QTest::qWait(2000);
    const double cpu = cpuSeconds(limited.process.processId()) - cpuBefore;
    QVERIFY2(cpu < 0.5, qPrintable(QStringLiteral("%1 s of CPU while idle").arg(cpu)));

    const auto responses = exchange(limited.port, "GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(statusOf(responses[0]), 200);
    QVERIFY(limited.running());
}

// While a registration of the largest legal body is parsed and stored, other requests keep being answered.
void TestServerHardening::largeRegistrationDoesNotStall()
{
    QByteArray body = R"({"file_paths":[)";
    for (int i = 0; body.size() < 60 * 1024 * 1024; ++i)
        body += (i ? ",\"/f/" : "\"/f/") + QByteArray::number(i) + '"';
    body += "]}";

    QTcpSocket upload;
    upload.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(upload.waitForConnected(5000));
    upload.write("POST /upload_files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Content-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    while (upload.bytesToWrite() > 0)
        QVERIFY(upload.waitForBytesWritten(10000));

    // Ask for the list again and again until the registration is answered. A server that does the work on
    // the connections' thread answers nothing for most of that time; one that does not answers throughout.
    // The measure is relative to the registration's own length, so a slow machine does not change it.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(other.waitForConnected(5000));
    QElapsedTimer clock;
    clock.start();
    qint64 lastAnswer = 0;
    qint64 longestGap = 0;
    int answeredMeanwhile = 0;
    QByteArray uploadReply;
    while (!uploadReply.contains("\r\n\r\n{")) {
        other.write("GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const auto responses = readResponses(other, 1, 60000);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(statusOf(responses[0]), 200);
        longestGap = std::max(longestGap, clock.elapsed() - lastAnswer);
        lastAnswer = clock.elapsed();
        upload.waitForReadyRead(0);
        uploadReply += upload.readAll();
        if (!uploadReply.contains("\r\n\r\n{"))
            ++answeredMeanwhile;
    }
    const qint64 total = clock.elapsed();
    QVERIFY2(answeredMeanwhile >= 10 && longestGap * 2 < total,
             qPrintable(QStringLiteral("%1 answered; the longest wait %2 ms of %3 ms")
                            .arg(answeredMeanwhile).arg(longestGap).arg(total)));
    QCOMPARE(statusOf(uploadReply), 200);
    QVERIFY(uploadReply.contains("\"added\":"));
}

QTEST_GUILESS_MAIN(TestServerHardening)
#include "tst_server_hardening.moc"
