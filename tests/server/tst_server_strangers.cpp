// server.exe against what a device on the network can do without pairing, and against paired peers that
// misbehave: request framing that never ends, WebSockets that never read, relay sockets that answer pings
// without reading, and a flood of short downloads told to the PC. Each check holds the server to real
// memory and to the other peers' service. The suite runs inside a network namespace of its own (see
// CMakeLists.txt): the server listens on 10.77.0.1 and the devices speak from 10.77.0.2 and up.
#include "phone_http.h"
#include "process_figures.h"
#include "server_process.h"
#include "ws_peer.h"

#include <QtNetwork>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const QHostAddress pcAddress(QStringLiteral("10.77.0.1"));
const QHostAddress phoneAddress(QStringLiteral("10.77.0.2"));
QHostAddress otherDevice(int n)
{
    return QHostAddress(QStringLiteral("10.77.0.%1").arg(n));
}

// Sends `start`, then `filler` over and over, until the server answers or `most` bytes went out; reads the
// answer. `peakKb` gets the server's largest resident size seen meanwhile.
QByteArray sendUntilAnswered(QTcpSocket &socket, const QByteArray &start, const QByteArray &filler,
                             qint64 most, qint64 serverPid, qint64 &peakKb)
{
    QByteArray answer;
    socket.write(start);
    qint64 sent = start.size();
    peakKb = residentKb(serverPid);
    while (sent < most && socket.state() == QAbstractSocket::ConnectedState && !answer.contains("\r\n\r\n")) {
        if (socket.bytesToWrite() < 4 * filler.size()) {
            socket.write(filler);
            sent += filler.size();
        }
        socket.waitForBytesWritten(20);
        answer += socket.readAll();
        if (sent % (4 << 20) < filler.size())
            peakKb = std::max(peakKb, residentKb(serverPid));
    }
    peakKb = std::max(peakKb, residentKb(serverPid));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000 &&
           !(answer.contains("\r\n\r\n") && socket.state() != QAbstractSocket::ConnectedState)) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
        if (answer.contains("\r\n\r\n") && waited.elapsed() > 500)
            break;
    }
    return answer;
}

} // namespace

class TestServerStrangers : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir scratch;
    ServerProcess server;
    QString token;

    QStringList serverArgs() const
    {
        return {QStringLiteral("--host"),     QStringLiteral("0.0.0.0"),
                QStringLiteral("--port"),     QStringLiteral("0"),
                QStringLiteral("--received"), scratch.filePath(QStringLiteral("received")),
                QStringLiteral("--config"),   scratch.filePath(QStringLiteral("config"))};
    }
    QByteArray bearer() const { return "Authorization: Bearer " + token.toLatin1() + "\r\n"; }
    QByteArray hostHeader() const { return "Host: 10.77.0.1:" + QByteArray::number(server.port) + "\r\n"; }
    Answer askAsPhone(const QByteArray &method, const QByteArray &target, const QByteArray &headers = {},
                      const QByteArray &body = {})
    {
        return askOnce(phoneAddress, pcAddress, server.port, method, target, bearer() + headers, body);
    }
    QByteArray startUpload(const QByteArray &name, qint64 size)
    {
        const Answer started =
            askAsPhone("POST", "/api/uploads", "Content-Type: application/json\r\n",
                       "{\"name\":\"" + name + "\",\"size\":" + QByteArray::number(size) + "}");
        return QJsonDocument::fromJson(started.body)
            .object()
            .value(QStringLiteral("id"))
            .toString()
            .toLatin1();
    }
    // A whole upload in one PUT from the paired phone: its answer's status.
    int uploadWhole(const QByteArray &name, const QByteArray &content)
    {
        const QByteArray id = startUpload(name, content.size());
        if (id.isEmpty())
            return 0;
        return askAsPhone("PUT", "/api/uploads/" + id, "Upload-Offset: 0\r\n", content).status;
    }
    // Opens the relay from `from` and joins "/" with the token (the namespace `nsp` for the PC's link).
    bool join(WsPeer &peer, const QHostAddress &from, int receiveBuffer = 0)
    {
        const bool device = !from.isNull();
        if (!peer.open(server.port, receiveBuffer, {},
                       device ? pcAddress : QHostAddress(QHostAddress::LocalHost), from) ||
            !peer.nextText())
            return false;
        peer.sendText(R"(40{"token":")" + token.toLatin1() + R"("})");
        const auto joined = peer.nextText();
        return joined && joined->startsWith("40{");
    }
    qint64 pid() const { return server.process.processId(); }

private slots:
    void initTestCase();
    void endlessFraming_data();
    void endlessFraming();
    void unjoinedSocketsOweLittle();
    void sharedTextsCountOnce();
    void pcLinkHearsTransfersAtAMeasuredPace();
};

void TestServerStrangers::initTestCase()
{
    QVERIFY(scratch.isValid());
    QVERIFY2(inTestNamespace(phoneAddress), "run inside the test's network namespace (ctest does)");
    QVERIFY(addDeviceAddresses(3, 6));
    QVERIFY2(server.start(serverArgs()), qPrintable(server.error));
    const Answer pairing = askOnce({}, pcAddress, server.port, "GET", "/api/pc/pairing");
    QCOMPARE(pairing.status, 200);
    token = QJsonDocument::fromJson(pairing.body).object().value(QStringLiteral("token")).toString();
    QVERIFY(token.size() >= 43);
}

// A request whose chunked framing never ends: a chunk-size line, a chunk extension or a trailer field that
// goes on for ever. The server answers 400 soon, holding no more than about one read of it, whether the
// device is a stranger (whose GET or HEAD may bring no body at all) or the paired phone.
void TestServerStrangers::endlessFraming_data()
{
    QTest::addColumn<bool>("paired");
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("bodyStart");
    QTest::addColumn<QByteArray>("filler");
    const QByteArray hex(64 * 1024, 'f');
    const QByteArray letters(64 * 1024, 'a');
    QTest::newRow("stranger: GET / with an endless chunk-size line")
        << false << QByteArray("GET / HTTP/1.1") << QByteArray() << QByteArray("1") << hex;
    QTest::newRow("stranger: GET of an asset with an endless chunk extension")
        << false << QByteArray("GET /app.js HTTP/1.1") << QByteArray() << QByteArray("5;ext=") << letters;
    QTest::newRow("stranger: HEAD / with an endless trailer")
        << false << QByteArray("HEAD / HTTP/1.1") << QByteArray() << QByteArray("0\r\nX-Trailer: ")
        << letters;
    QTest::newRow("paired: a new upload's body with an endless trailer")
        << true << QByteArray("POST /api/uploads HTTP/1.1")
        << QByteArray("Content-Type: application/json\r\n") << QByteArray("2\r\n{}\r\n0\r\nX-Trailer: ")
        << letters;
    QTest::newRow("paired: an upload's PUT with an endless chunk extension")
        << true << QByteArray("PUT /api/uploads/%1 HTTP/1.1") << QByteArray("Upload-Offset: 0\r\n")
        << QByteArray("5;ext=") << letters;
}

void TestServerStrangers::endlessFraming()
{
    QFETCH(bool, paired);
    QFETCH(QByteArray, requestLine);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, bodyStart);
    QFETCH(QByteArray, filler);
    if (requestLine.contains("%1")) {
        const QByteArray id = startUpload("framed.bin", 1 << 20);
        QVERIFY(!id.isEmpty());
        requestLine.replace("%1", id);
    }
    const qint64 before = residentKb(pid());
    QTcpSocket socket;
    socket.bind(paired ? phoneAddress : otherDevice(3));
    socket.connectToHost(pcAddress, server.port);
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray head = requestLine + "\r\n" + hostHeader() + (paired ? bearer() : QByteArray()) +
                            headers + "Transfer-Encoding: chunked\r\n\r\n";
    qint64 peakKb = 0;
    const QByteArray answer =
        sendUntilAnswered(socket, head + bodyStart, filler, qint64(256) << 20, pid(), peakKb);
    QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.left(200).constData());
    if (requestLine.startsWith("HEAD"))
        QVERIFY2(answer.endsWith("\r\n\r\n"), answer.constData()); // no body, whatever the status
    QVERIFY2(
        peakKb - before < 16 * 1024,
        qPrintable(
            QStringLiteral("resident %1 kB before, %2 kB at most while it sent").arg(before).arg(peakKb)));
    // The server goes on serving.
    QCOMPARE(askAsPhone("GET", "/api/info").status, 200);
}

// WebSockets from devices that never joined (no token), 32 from each of three addresses, flood pings and
// read nothing. Each may be owed only a little (64 KiB) before it goes, so that the server's memory stays
// small and the paired phone's uploads go on meanwhile, never refused for memory.
void TestServerStrangers::unjoinedSocketsOweLittle()
{
    const qint64 before = residentKb(pid());
    const QByteArray ping = WsPeer::encodeFrame(0x9, QByteArray(125, 'p'));
    QByteArray pings;
    for (int i = 0; i < 8000; ++i)
        pings += ping; // 8000 pongs owed: about 2 MiB with what each costs the server
    std::vector<std::unique_ptr<WsPeer>> strangers;
    for (int device = 3; device <= 5; ++device)
        for (int i = 0; i < 32; ++i) {
            auto peer = std::make_unique<WsPeer>();
            QVERIFY(peer->open(server.port, 4096, {}, pcAddress, otherDevice(device)));
            strangers.push_back(std::move(peer));
        }
    for (auto &peer : strangers)
        peer->socket.write(pings);
    qint64 peakKb = before;
    const auto stillConnected = [&] {
        int connected = 0;
        for (auto &peer : strangers) {
            if (peer->socket.state() != QAbstractSocket::ConnectedState)
                continue;
            ++connected;
            peer->socket.waitForBytesWritten(5);
        }
        peakKb = std::max(peakKb, residentKb(pid()));
        return connected;
    };
    // Meanwhile the paired phone's upload is taken.
    QCOMPARE(uploadWhole("during the flood.bin", QByteArray(1 << 20, 'u')), 200);
    QTRY_COMPARE_WITH_TIMEOUT(stillConnected(), 0, 30000);
    QVERIFY2(peakKb - before < 32 * 1024,
             qPrintable(QStringLiteral("resident %1 kB before, %2 kB at most").arg(before).arg(peakKb)));
    // Each was dropped for what it was owed, not by its time to join running out (which says nothing).
    const QByteArray log = server.process.readAllStandardError();
    QCOMPARE(log.count("before joining"), qsizetype(strangers.size()));
}

// Seven paired relay sockets never read, but answer the server's pings blindly; another phone shares three
// texts of 16 MiB. Each text is in memory once however many wait for it, so other phones' uploads are not
// refused for memory meanwhile; and the sockets that take nothing are dropped, their blind pongs
// notwithstanding.
void TestServerStrangers::sharedTextsCountOnce()
{
    std::vector<std::unique_ptr<WsPeer>> blind;
    for (int i = 0; i < 7; ++i) {
        auto peer = std::make_unique<WsPeer>();
        QVERIFY(join(*peer, otherDevice(3 + i % 4), 4096));
        blind.push_back(std::move(peer));
    }
    WsPeer sharer, reader;
    QVERIFY(join(sharer, phoneAddress));
    QVERIFY(join(reader, phoneAddress));
    for (int i = 0; i < 3; ++i) {
        QByteArray text(16 * 1024 * 1024 - 64, char('a' + i));
        sharer.sendText(R"(42["message",")" + text + R"("])");
    }
    while (sharer.socket.bytesToWrite() > 0)
        QVERIFY(sharer.socket.waitForBytesWritten(10000));
    // A phone that reads has the third text: it was queued for the blind sockets at the same moment.
    std::optional<QByteArray> third;
    while ((third = reader.nextText(20000)) && !third->startsWith(R"(42["message","c)")) {
    }
    QVERIFY(third);
    const auto pongBlindly = [&] {
        for (auto &peer : blind)
            if (peer->socket.state() == QAbstractSocket::ConnectedState) {
                peer->sendText("3");
                peer->socket.waitForBytesWritten(5);
            }
    };
    pongBlindly();
    QCOMPARE(uploadWhole("while texts wait.bin", QByteArray(1 << 20, 'v')), 200);
    // A socket that takes nothing of what it is owed goes after the I/O timeout (30 s), pongs or not.
    const auto connected = [&] {
        pongBlindly();
        return std::count_if(blind.begin(), blind.end(), [](const auto &peer) {
            return peer->socket.state() == QAbstractSocket::ConnectedState;
        });
    };
    QTRY_COMPARE_WITH_TIMEOUT(connected(), 0, 60000);
    QCOMPARE(uploadWhole("after the texts.bin", QByteArray(1 << 20, 'w')), 200);
}

// A phone that makes hundreds of short downloads a second: the PC's link hears at most four "transfers"
// events a second, each the whole list as it stands, while every "landed" event still comes one by one.
void TestServerStrangers::pcLinkHearsTransfersAtAMeasuredPace()
{
    const QString path = scratch.filePath(QStringLiteral("short.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("short") == 5);
    file.close();
    QCOMPARE(askOnce({}, pcAddress, server.port, "POST", "/upload_files",
                     "Content-Type: application/json\r\n", R"({"file_paths":[")" + path.toUtf8() + R"("]})")
                 .status,
             200);
    const QJsonArray files = QJsonDocument::fromJson(askAsPhone("GET", "/api/files").body).array();
    QByteArray id;
    for (const auto &entry : files)
        if (entry.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("short.txt"))
            id = entry.toObject().value(QStringLiteral("id")).toString().toLatin1();
    QVERIFY(!id.isEmpty());
    // A long download, read slowly, stays on the list all along: every look at the list finds it moved on.
    const QString bigPath = scratch.filePath(QStringLiteral("long.bin"));
    QFile big(bigPath);
    QVERIFY(big.open(QIODevice::WriteOnly) && big.write(QByteArray(64 << 20, 'l')) == 64 << 20);
    big.close();
    QCOMPARE(askOnce({}, pcAddress, server.port, "POST", "/upload_files",
                     "Content-Type: application/json\r\n",
                     R"({"file_paths":[")" + bigPath.toUtf8() + R"("]})")
                 .status,
             200);
    QByteArray bigId;
    for (const auto &entry : QJsonDocument::fromJson(askAsPhone("GET", "/api/files").body).array())
        if (entry.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("long.bin"))
            bigId = entry.toObject().value(QStringLiteral("id")).toString().toLatin1();
    QVERIFY(!bigId.isEmpty());
    QTcpSocket slow;
    slow.setReadBufferSize(64 * 1024);
    slow.bind(otherDevice(6));
    slow.connectToHost(pcAddress, server.port);
    QVERIFY(slow.waitForConnected(5000));
    slow.write("GET /api/files/" + bigId + " HTTP/1.1\r\n" + hostHeader() + bearer() + "\r\n");
    QVERIFY(slow.waitForBytesWritten(5000));

    WsPeer pc;
    QVERIFY(pc.open(server.port) && pc.nextText());
    pc.sendText("40/pc,");
    const auto joined = pc.nextText();
    QVERIFY(joined && joined->startsWith("40/pc,"));

    // Downloads on one keep-alive connection, one after the other, as fast as they go.
    QTcpSocket phone;
    phone.bind(phoneAddress);
    phone.connectToHost(pcAddress, server.port);
    QVERIFY(phone.waitForConnected(5000));
    const QByteArray request = "GET /api/files/" + id + " HTTP/1.1\r\n" + hostHeader() + bearer() + "\r\n";
    QElapsedTimer clock;
    clock.start();
    int downloads = 0;
    QByteArray incoming;
    while (downloads < 400) {
        phone.write(request);
        while (!incoming.endsWith("short") && phone.waitForReadyRead(2000))
            incoming += phone.readAll();
        QVERIFY(incoming.endsWith("short"));
        incoming.clear();
        ++downloads;
        if (downloads % 16 == 0)
            slow.read(4096);
    }
    // Three uploads land meanwhile: each is told.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(uploadWhole("landed " + QByteArray::number(i) + ".txt", "x"), 200);
    slow.abort(); // the list empties, and the looks stop

    int transfers = 0, landed = 0;
    qint64 spanMs = 0; // from the first download to the last list told
    while (const auto text = pc.nextText(1500)) {
        if (text->startsWith(R"(42/pc,["transfers")")) {
            ++transfers;
            spanMs = clock.elapsed();
        } else if (text->startsWith(R"(42/pc,["landed")"))
            ++landed;
        if (*text == "2")
            pc.sendText("3");
    }
    QCOMPARE(landed, 3);
    // Four a second over the span, and the one at its start.
    const int most = int(spanMs * 4 / 1000) + 2;
    QVERIFY2(transfers >= 1 && transfers <= most,
             qPrintable(QStringLiteral("%1 transfers events for %2 downloads in %3 ms")
                            .arg(transfers)
                            .arg(downloads)
                            .arg(spanMs)));
}

QTEST_GUILESS_MAIN(TestServerStrangers)
#include "tst_server_strangers.moc"
