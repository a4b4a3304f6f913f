// server.exe as a phone meets it: pairing, the offered files, downloads, resumable uploads and the relay,
// from a non-loopback address. The test runs inside a network namespace of its own (see CMakeLists.txt):
// the server listens on 10.77.0.1 and the phone speaks from 10.77.0.2, addresses that exist only there.
#include "http_raw.h"
#include "phone_http.h"
#include "process_figures.h"
#include "server_process.h"
#include "ws_peer.h"

#include "../client/phone_peer.h"
#include "functions/funcs.h"
#include "protocol/app_rules.h"
#include "screens/server_status_state.h"
#include "socketio/socket.h"
#include "server/pairing/pairing.h"
#include "server/offered/offered_files.h"
#include "server/platform/system.h"
#include "protocol/phone_api.h"
#include "server/offered/zip_stream.h"
#include "server/platform/hash_line.h"
#include "server/received/received_files.h"
#include "server/received/upload_writer.h"

#include <QtNetwork>
#include <QtTest>

#include <array>
#include <csignal>
#include <thread>
#include <fstream>
#include <functional>
#include <future>
#include <memory>

#include <sys/stat.h>

namespace {

const QHostAddress pcAddress(QStringLiteral("10.77.0.1"));
const QHostAddress phoneAddress(QStringLiteral("10.77.0.2"));
// Other devices on the same network: 10.77.0.3 to 10.77.0.16, which the suite adds to the namespace.
QHostAddress otherDevice(int n)
{
    return QHostAddress(QStringLiteral("10.77.0.%1").arg(n));
}


} // namespace

class TestServerPhone : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir scratch;
    ServerProcess server;
    QString token;

    QString received() const { return scratch.filePath(QStringLiteral("received")); }
    // The server's arguments; `receivedFolder` empty: the suite's own received folder.
    QStringList serverArgs(const QString &receivedFolder = {}) const
    {
        return {QStringLiteral("--host"), QStringLiteral("0.0.0.0"), QStringLiteral("--port"), QStringLiteral("0"),
                QStringLiteral("--received"), receivedFolder.isEmpty() ? received() : receivedFolder,
                QStringLiteral("--config"), scratch.filePath(QStringLiteral("config"))};
    }
    // A file system of its own of `megabytes` at `path` (tmpfs, in the test's mount namespace), for as long
    // as this lives.
    struct SmallDisk
    {
        SmallDisk(QString path, int megabytes) : path(std::move(path))
        {
            mounted = QDir().mkpath(this->path) &&
                      QProcess::execute(QStringLiteral("mount"),
                                        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                         QStringLiteral("size=%1m").arg(megabytes), QStringLiteral("norva-test"),
                                         this->path}) == 0;
        }
        ~SmallDisk()
        {
            if (mounted)
                QProcess::execute(QStringLiteral("umount"), {path});
        }
        QString path;
        bool mounted = false;
    };

    // One request on its own connection, from the phone's address (or the PC's loopback).
    Answer ask(const QByteArray &method, const QByteArray &target, const QByteArray &headers = {},
               const QByteArray &body = {}, bool fromPhone = true)
    {
        return askOnce(fromPhone ? phoneAddress : QHostAddress(), pcAddress, server.port, method, target, headers,
                       body);
    }
    QByteArray bearer() const { return "Authorization: Bearer " + token.toLatin1() + "\r\n"; }
    // Opens the relay from the phone's address and joins it with the current token.
    bool joinAsPairedPhone(WsPeer &peer)
    {
        if (!peer.open(server.port, 0, {}, pcAddress, phoneAddress) || !peer.nextText())
            return false;
        peer.sendText(R"(40{"token":")" + token.toLatin1() + R"("})");
        const auto joined = peer.nextText();
        return joined && joined->startsWith("40{");
    }

    QByteArray registerFile(const QString &path);
    QByteArray startUpload(const QByteArray &name, qint64 size, int *status = nullptr);
    qint64 heldOffset(const QByteArray &id);

    // Aims the suite's requests (ask, startPut, joinAsPairedPhone) at another server for a scope.
    struct Aim
    {
        Aim(TestServerPhone &suite, quint16 port, QString token)
            : suite(suite), port(std::exchange(suite.server.port, port)), token(std::exchange(suite.token, token))
        {
        }
        ~Aim()
        {
            suite.server.port = port;
            suite.token = token;
        }
        TestServerPhone &suite;
        quint16 port;
        QString token;
    };
    // A PUT of the whole upload from offset 0 whose connection has sent only the first `sent` bytes.
    std::unique_ptr<QTcpSocket> startPut(quint16 port, const QByteArray &id, const QByteArray &content, int sent);

private slots:
    void initTestCase();
    void pairing_data();
    void pairing();
    void cookieRedirect();
    void storedToken_data();
    void storedToken();
    void wrongTokensAreThrottled();
    void lockoutSparesTheToken();
    void unpairedConnectionsGiveWay();
    void downloads();
    void vanishedFile();
    void listRevalidates();
    void uploadsResume();
    void uploadSurvivesKill();
    void uploadRefusals();
    void newerPutTakesOver();
    void replacedPutWritesNothingMore();
    void spaceIsNotPromisedTwice();
    void uploadsPerDevice();
    void tricklingUploadEnds();
    void uploadBuffersAreBounded();
    void cancelledUpload_data();
    void cancelledUpload();
    void uploadRouteHoldsSmallBodies();
    void landedInOrder();
    void stalePartialsAreRemoved();
    void staleUploadsAreSweptWhileRunning();
    void writerHashesWhatItStores_data();
    void archiveChecksumsWhatItSends();
    void hashLineWakesWhenDone();
    void writerHashesWhatItStores();
    void names_data();
    void names();
    void takenNames();
    void relayAndReset();
    void pcLinkHearsOfPhones();
    void resetEndsEveryDeviceConnection();
    void referencePhone();
    void pushedEvents();
    void phoneAndThePcLink();
    void editsWhileTheServerIsDownStayBounded();
    void longNamesLandTwice_data();
    void longNamesLandTwice();
    void landedUploadAnswersAgain();
    void finishedHashAnswersAgain();
    void resumedUploadChecksRoom();
    void malformedDigest_data();
    void malformedDigest();
    void archiveNamesAreUnique();
};

// moc cannot read raw strings holding quotes and parentheses; it has no need to see the definitions.
#ifndef Q_MOC_RUN
QByteArray TestServerPhone::registerFile(const QString &path)
{
    const QByteArray body = R"({"file_paths":[")" + path.toUtf8() + R"("]})";
    ask("POST", "/upload_files", "Content-Type: application/json\r\n", body, false);
    const QJsonArray files =
        QJsonDocument::fromJson(ask("GET", "/api/files", bearer()).body).array();
    for (const auto &file : files)
        if (file.toObject().value(QStringLiteral("name")).toString() == QFileInfo(path).fileName())
            return file.toObject().value(QStringLiteral("id")).toString().toLatin1();
    return {};
}

QByteArray TestServerPhone::startUpload(const QByteArray &name, qint64 size, int *status)
{
    const Answer started = ask("POST", "/api/uploads", bearer() + "Content-Type: application/json\r\n",
                               R"({"name":")" + name + R"(","size":)" + QByteArray::number(size) + "}");
    if (status)
        *status = started.status;
    return QJsonDocument::fromJson(started.body).object().value(QStringLiteral("id")).toString().toLatin1();
}

qint64 TestServerPhone::heldOffset(const QByteArray &id)
{
    return QJsonDocument::fromJson(ask("GET", "/api/uploads/" + id, bearer()).body)
        .object().value(QStringLiteral("offset")).toInteger(-1);
}

std::unique_ptr<QTcpSocket> TestServerPhone::startPut(quint16 port, const QByteArray &id,
                                                      const QByteArray &content, int sent)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(phoneAddress);
    socket->connectToHost(pcAddress, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    socket->write("PUT /api/uploads/" + id + " HTTP/1.1\r\nHost: 10.77.0.1\r\n" + bearer() +
                  "Upload-Offset: 0\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" +
                  content.left(sent));
    while (socket->bytesToWrite())
        if (!socket->waitForBytesWritten(5000))
            return nullptr;
    QTest::qWait(300); // the server takes in what arrived
    return socket;
}

void TestServerPhone::initTestCase()
{
    QVERIFY(scratch.isValid());
    // The namespace of CMakeLists.txt gives this machine these addresses; without it there is no phone.
    QVERIFY2(inTestNamespace(phoneAddress), "run inside the test's network namespace (ctest does)");
    QVERIFY(addDeviceAddresses(3, 16));
    QVERIFY2(server.start(serverArgs()), qPrintable(server.error));
    const Answer pairing = ask("GET", "/api/pc/pairing", {}, {}, false);
    QCOMPARE(pairing.status, 200);
    const QJsonObject info = QJsonDocument::fromJson(pairing.body).object();
    token = info.value(QStringLiteral("token")).toString();
    QVERIFY(token.size() >= 43);
    const QStringList urls = info.value(QStringLiteral("urls")).toVariant().toStringList();
    QVERIFY2(urls.contains(QStringLiteral("http://10.77.0.1:%1/?k=%2").arg(server.port).arg(token)),
             qPrintable(urls.join(QLatin1Char(' '))));
    // Each address with its adapter's name, in the same order.
    const QJsonArray addresses = info.value(QStringLiteral("addresses")).toArray();
    QCOMPARE(addresses.size(), urls.size());
    bool named = false;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QJsonObject address = addresses[i].toObject();
        QCOMPARE(address.value(QStringLiteral("url")).toString(), urls[i]);
        named |= address.value(QStringLiteral("address")).toString() == QStringLiteral("10.77.0.1") &&
                 address.value(QStringLiteral("adapter")).toString() == QStringLiteral("norva-pc");
    }
    QVERIFY2(named, QJsonDocument(addresses).toJson().constData());
    // The token is the user's alone.
    QFile tokenFile(scratch.filePath(QStringLiteral("config/pairing-token")));
    QCOMPARE(tokenFile.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

void TestServerPhone::pairing_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("fromPhone");
    QTest::addColumn<int>("status");
    QTest::newRow("phone without a token") << QByteArray() << true << 401;
    QTest::newRow("phone with a wrong bearer token") << QByteArray("Authorization: Bearer nope\r\n") << true << 401;
    QTest::newRow("phone with the bearer token") << QByteArray() << true << 200;
    QTest::newRow("phone with the cookie") << QByteArray("cookie") << true << 200;
    QTest::newRow("the PC needs no token") << QByteArray() << false << 200;
}

void TestServerPhone::pairing()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, fromPhone);
    QFETCH(int, status);
    if (QByteArray(QTest::currentDataTag()).contains("bearer token") && headers.isEmpty())
        headers = bearer();
    if (headers == "cookie")
        headers = "Cookie: a=1; norva_token=" + token.toLatin1() + "\r\n";
    const Answer answer = ask("GET", "/api/files", headers, {}, fromPhone);
    QCOMPARE(answer.status, status);
    if (status == 401)
        QVERIFY(QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("error")).isString());
    if (headers.contains("nope")) // a refused token is cleared, so a new scan can pair
        QVERIFY(answer.header("Set-Cookie").startsWith("norva_token=; "));
    // The PC's own routes stay the PC's, paired or not.
    QCOMPARE(ask("GET", "/get_files", bearer()).status, 403);
}

void TestServerPhone::cookieRedirect()
{
    const Answer scan = ask("GET", "/?k=" + token.toLatin1());
    QCOMPARE(scan.status, 303);
    QCOMPARE(scan.header("Location"), QByteArray("/"));
    const QByteArray cookie = scan.header("Set-Cookie");
    QVERIFY2(cookie.startsWith("norva_token=" + token.toLatin1() + ";") && cookie.contains("HttpOnly") &&
                 cookie.contains("SameSite=Lax"),
             cookie.constData());
    QCOMPARE(ask("GET", "/", "Cookie: norva_token=" + token.toLatin1() + "\r\n").status, 200);
    QCOMPARE(ask("GET", "/").status, 401);
}

// A token file left by an earlier start is used only when it holds exactly a token, as the server writes it,
// and nobody else may open it; otherwise a new token replaces it (the user's alone) and the server says why.
void TestServerPhone::storedToken_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file yet
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why"); // on stderr when the file is replaced; empty when it is not

    const QByteArray stored = "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY"; // 32 bytes, as the server makes them
    const QString shared = QStringLiteral("was open to other users (mode %1)");
    const QString damaged = QStringLiteral("did not hold a valid token");
    QTest::newRow("first start") << QByteArray() << 0 << QString();
    QTest::newRow("the user's alone, kept") << stored + "\n" << 0600 << QString();
    QTest::newRow("read-only, without a line end, kept") << stored << 0400 << QString();
    QTest::newRow("readable by everyone") << stored + "\n" << 0644 << shared.arg(QStringLiteral("0644"));
    QTest::newRow("readable by the group") << stored + "\n" << 0640 << shared.arg(QStringLiteral("0640"));
    QTest::newRow("writable by others") << stored + "\n" << 0602 << shared.arg(QStringLiteral("0602"));
    QTest::newRow("too short") << stored.left(22) + "\n" << 0600 << damaged;
    QTest::newRow("44 characters") << stored + "A\n" << 0600 << damaged;
    QTest::newRow("characters of plain base64")
        << QByteArray(stored).replace('E', '+').replace('g', '/') + "\n" << 0600 << damaged;
    QTest::newRow("a last character with bits past 32 bytes") << stored.left(42) + "Z\n" << 0600 << damaged;
    QTest::newRow("a second line") << stored + "\nmore\n" << 0600 << damaged;
    QTest::newRow("a Windows line end") << stored + "\r\n" << 0600 << damaged;
    QTest::newRow("empty") << QByteArray("") << 0600 << damaged;
}

void TestServerPhone::storedToken()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString tokenPath = config + QStringLiteral("/pairing-token");
    const QByteArray nativePath = QFile::encodeName(tokenPath);
    if (!content.isNull()) {
        QVERIFY(QDir().mkpath(config));
        QFile file(tokenPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        QCOMPARE(::chmod(nativePath.constData(), static_cast<mode_t>(mode)), 0);
    }

    ServerProcess own;
    QVERIFY2(own.start({QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                        QStringLiteral("0"), QStringLiteral("--received"), dir.filePath(QStringLiteral("received")),
                        QStringLiteral("--config"), config}),
             qPrintable(own.error));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, own.port);
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /api/pc/pairing HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(own.port) +
                 "\r\nConnection: close\r\n\r\n");
    const QList<QByteArray> responses = readResponses(socket, 1);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(statusOf(responses[0]), 200);
    const QByteArray used =
        QJsonDocument::fromJson(bodyOf(responses[0])).object().value(QStringLiteral("token")).toString().toLatin1();
    own.stop();
    const QString errors = QString::fromUtf8(own.process.readAllStandardError());

    QFile file(tokenPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    struct stat facts;
    QCOMPARE(::stat(nativePath.constData(), &facts), 0);
    if (!content.isNull() && why.isEmpty()) {
        // Kept as it was: the same token, the file untouched.
        QCOMPARE(used, QByteArray(content).replace('\n', ""));
        QCOMPARE(onDisk, content);
        QCOMPARE(int(facts.st_mode & 07777), mode);
        QCOMPARE(errors, QString());
        return;
    }
    // A new token, written as the server writes one, and one line that says why.
    const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$"));
    QVERIFY2(token.match(QString::fromLatin1(used)).hasMatch(), used.constData());
    QVERIFY(!content.contains(used));
    QCOMPARE(onDisk, used + "\n");
    QCOMPARE(int(facts.st_mode & 07777), 0600);
    const QString said = QStringLiteral("server: the pairing token file %1 %2; a new token was made\n");
    QCOMPARE(errors, why.isEmpty() ? QString() : said.arg(tokenPath, why));
}

void TestServerPhone::wrongTokensAreThrottled()
{
    // From another address of the namespace's phone side, so the other cases keep their own count.
    ServerProcess own;
    QVERIFY2(own.start(serverArgs()), qPrintable(own.error));
    const quint16 port = own.port;
    const auto askOwn = [&](const QByteArray &auth) {
        QTcpSocket socket;
        socket.bind(phoneAddress);
        socket.connectToHost(pcAddress, port);
        socket.waitForConnected(5000);
        socket.write("GET /api/info HTTP/1.1\r\nHost: 10.77.0.1:" + QByteArray::number(port) + "\r\n" + auth + "\r\n");
        const auto responses = readResponses(socket, 1);
        return responses.isEmpty() ? 0 : statusOf(responses[0]);
    };
    QCOMPARE(askOwn({}), 401); // no token: not counted
    for (int i = 0; i < 10; ++i)
        QCOMPARE(askOwn("Authorization: Bearer wrong" + QByteArray::number(i) + "\r\n"), 401);
    QCOMPARE(askOwn("Authorization: Bearer one more\r\n"), 429);
    QCOMPARE(askOwn({}), 429);
    // The paired phone is never locked out by guesses made from its address (a web page it visits can
    // embed pictures whose addresses carry wrong codes): its cookie, its bearer token and its pairing
    // link still work.
    QCOMPARE(askOwn(bearer()), 200);
    QCOMPARE(askOwn("Cookie: norva_token=" + token.toLatin1() + "\r\n"), 200);
    {
        QTcpSocket socket;
        socket.bind(phoneAddress);
        socket.connectToHost(pcAddress, port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /?k=" + token.toLatin1() + " HTTP/1.1\r\nHost: 10.77.0.1\r\n\r\n");
        const auto responses = readResponses(socket, 1);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(statusOf(responses[0]), 303);
    }
}

// The table of wrong guesses: per device (a /64 for IPv6), bounded, never in the way of the real token.
void TestServerPhone::lockoutSparesTheToken()
{
    using norva::server::Pairing;
    QTemporaryDir folder;
    Pairing pairing(folder.filePath(QStringLiteral("pairing-token")).toStdString());
    const std::string good = pairing.token();
    const auto now = Pairing::Clock::now();
    for (int i = 0; i < Pairing::maxFailures; ++i)
        QCOMPARE(pairing.check("wrong" + std::to_string(i), "192.168.1.20", now), Pairing::Verdict::Wrong);
    QCOMPARE(pairing.check("guess", "192.168.1.20", now), Pairing::Verdict::Throttled);
    QCOMPARE(pairing.check("", "192.168.1.20", now), Pairing::Verdict::Throttled);
    QCOMPARE(pairing.check(good, "192.168.1.20", now), Pairing::Verdict::Paired);
    QCOMPARE(pairing.check("guess", "192.168.1.21", now), Pairing::Verdict::Wrong);
    QCOMPARE(pairing.check("guess", "192.168.1.20", now + std::chrono::seconds(61)), Pairing::Verdict::Wrong);

    // A device on IPv6 picks any address of its /64: they count as one.
    for (int i = 0; i < Pairing::maxFailures; ++i)
        pairing.check("wrong", "2001:db8:5:6::" + std::to_string(i + 1), now);
    QCOMPARE(pairing.check("guess", "2001:db8:5:6:ffff:1:2:3", now), Pairing::Verdict::Throttled);
    QCOMPARE(pairing.check("guess", "::ffff:192.168.1.20", now), Pairing::Verdict::Throttled);
    QCOMPARE(pairing.check("guess", "2001:db8:5:7::1", now), Pairing::Verdict::Wrong);
    QCOMPARE(pairing.check(good, "2001:db8:5:6::99", now), Pairing::Verdict::Paired);

    // Bounded: once as many other devices have failed since, the oldest is forgotten.
    for (std::size_t i = 0; i < Pairing::maxTracked; ++i)
        pairing.check("wrong", "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                                   std::to_string(i % 256),
                      now);
    QCOMPARE(pairing.check("guess", "2001:db8:5:6::1", now), Pairing::Verdict::Wrong);
}

// Devices that never show the token cannot hold the connections a paired phone needs: one device keeps only
// a few such connections, they have a few seconds to show it, and they give way to newcomers.
void TestServerPhone::unpairedConnectionsGiveWay()
{
    ServerProcess own;
    own.wrapper = {QStringLiteral("prlimit"), QStringLiteral("--nofile=256:256")}; // room for about 220
    QVERIFY2(own.start(serverArgs()), qPrintable(own.error));
    const Aim aim(*this, own.port, token);

    std::vector<std::unique_ptr<WsPeer>> strangers;
    for (int device = 3; device <= 10; ++device) {
        for (int i = 0; i < 40; ++i) {
            auto peer = std::make_unique<WsPeer>();
            if (peer->open(own.port, 0, {}, pcAddress, otherDevice(device)))
                strangers.push_back(std::move(peer));
        }
    }
    QVERIFY2(strangers.size() > 250, qPrintable(QString::number(strangers.size())));
    const auto connectedFrom = [&](int device) {
        return std::count_if(strangers.begin(), strangers.end(), [&](const auto &peer) {
            return peer->socket.state() == QAbstractSocket::ConnectedState &&
                   (device == 0 || peer->socket.localAddress() == otherDevice(device));
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(connectedFrom(3) <= 32, 3000);

    // The paired phone gets in, on the relay and with its requests.
    WsPeer phone;
    QVERIFY(joinAsPairedPhone(phone));
    QCOMPARE(ask("GET", "/api/info", bearer()).status, 200);
    // The strangers' time to join runs out; the phone, which joined, stays.
    QTRY_COMPARE_WITH_TIMEOUT(connectedFrom(0), 0, 15000);
    QCOMPARE(QJsonDocument::fromJson(ask("GET", "/api/pc/status", {}, {}, false).body)
                 .object().value(QStringLiteral("phones")).toArray().size(), 1);
}

void TestServerPhone::downloads()
{
    QByteArray content;
    for (int i = 0; i < 300000; ++i)
        content += char(i * 7 % 251);
    const QString path = scratch.filePath(QStringLiteral("Résumé 2026.pdf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    const QByteArray id = registerFile(path);
    QVERIFY(!id.isEmpty());
    const QByteArray target = "/api/files/" + id;

    const Answer whole = ask("GET", target, bearer());
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body, content);
    QCOMPARE(whole.header("Content-Type"), QByteArray("application/pdf"));
    QCOMPARE(whole.header("Content-Disposition"),
             QByteArray("attachment; filename=\"R_sum_ 2026.pdf\"; filename*=UTF-8''R%C3%A9sum%C3%A9%202026.pdf"));
    const QByteArray etag = whole.header("ETag");
    QVERIFY(!etag.isEmpty());

    const Answer middle = ask("GET", target, bearer() + "Range: bytes=1000-1999\r\n");
    QCOMPARE(middle.status, 206);
    QCOMPARE(middle.body, content.mid(1000, 1000));
    QCOMPARE(middle.header("Content-Range"), "bytes 1000-1999/" + QByteArray::number(content.size()));
    QCOMPARE(ask("GET", target, bearer() + "Range: bytes=-10\r\n").body, content.right(10));
    QCOMPARE(ask("GET", target, bearer() + "Range: bytes=299990-\r\nIf-Range: " + etag + "\r\n").body, content.right(10));
    // The file changed since: the whole file instead of a piece of another version.
    QCOMPARE(ask("GET", target, bearer() + "Range: bytes=10-\r\nIf-Range: \"old\"\r\n").status, 200);
    const Answer outside = ask("GET", target, bearer() + "Range: bytes=300000-\r\n");
    QCOMPARE(outside.status, 416);
    QCOMPARE(outside.header("Content-Range"), QByteArray("bytes */300000"));
    const Answer head = ask("HEAD", target, bearer());
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("Content-Length"), QByteArray("300000"));
    QCOMPARE(head.body, QByteArray());
    // Only registered files: ids, never paths.
    QCOMPARE(ask("GET", "/api/files/0000000000000000", bearer()).status, 404);
    QCOMPARE(ask("GET", "/api/files/..%2F..%2Fetc%2Fpasswd", bearer()).status, 404);
}

void TestServerPhone::vanishedFile()
{
    const QString path = scratch.filePath(QStringLiteral("soon gone.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("bye") == 3);
    file.close();
    const QByteArray id = registerFile(path);
    QVERIFY(!id.isEmpty());
    QVERIFY(QFile::remove(path));
    QCOMPARE(ask("GET", "/api/files/" + id, bearer()).status, 404);
    QVERIFY(!ask("GET", "/api/files", bearer()).body.contains("soon gone"));
}

// The page polls the list: an unchanged list is a bodiless 304 against the tag it holds, and anything the
// phone would see differently (a new registration, a file grown or gone on disk) is a full answer again.
void TestServerPhone::listRevalidates()
{
    const QString path = scratch.filePath(QStringLiteral("revalidated.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("one") == 3);
    file.close();
    QVERIFY(!registerFile(path).isEmpty());

    const Answer first = ask("GET", "/api/files", bearer());
    QCOMPARE(first.status, 200);
    const QByteArray tag = first.header("ETag");
    QVERIFY2(tag.startsWith('"') && tag.endsWith('"') && tag.size() > 2, tag.constData());
    QVERIFY(first.body.contains("revalidated.txt"));

    const auto askWith = [&](const QByteArray &held) {
        return ask("GET", "/api/files", bearer() + "If-None-Match: " + held + "\r\n");
    };
    const Answer same = askWith(tag);
    QCOMPARE(same.status, 304);
    QCOMPARE(same.body, QByteArray());
    QCOMPARE(same.header("ETag"), tag);
    // No body, so no length or type that would describe one.
    QCOMPARE(same.header("Content-Length"), QByteArray());
    QCOMPARE(same.header("Content-Type"), QByteArray());
    QCOMPARE(askWith("\"other\", W/" + tag).status, 304);
    QCOMPARE(askWith("\"other\"").status, 200);

    // The file grows on disk: its size is part of what the phone sees.
    QVERIFY(file.open(QIODevice::Append) && file.write(" and two") == 8);
    file.close();
    const Answer grown = askWith(tag);
    QCOMPARE(grown.status, 200);
    QVERIFY(grown.header("ETag") != tag);
    QVERIFY(grown.body.contains("revalidated.txt"));

    // Gone from disk: the list no longer offers it, whatever tag the page holds.
    QVERIFY(QFile::remove(path));
    const Answer gone = askWith(grown.header("ETag"));
    QCOMPARE(gone.status, 200);
    QVERIFY(!gone.body.contains("revalidated.txt"));
    // The unpaired get no 304 that would tell them the list is unchanged.
    QCOMPARE(ask("GET", "/api/files", "If-None-Match: " + gone.header("ETag") + "\r\n").status, 401);
}

void TestServerPhone::uploadsResume()
{
    QByteArray content;
    for (int i = 0; i < 2 * 1024 * 1024; ++i)
        content += char(i * 13 % 256);
    const Answer started = ask("POST", "/api/uploads", bearer() + "Content-Type: application/json\r\n",
                               R"({"name":"photo.jpg","size":)" + QByteArray::number(content.size()) + "}");
    QCOMPARE(started.status, 201);
    const QByteArray id = QJsonDocument::fromJson(started.body).object().value(QStringLiteral("id")).toString().toLatin1();

    // The connection drops after part of the body.
    {
        auto socket = startPut(server.port, id, content, 700000);
        QVERIFY(socket);
        socket->abort();
    }
    qint64 offset = 0;
    QTRY_VERIFY_WITH_TIMEOUT((offset = QJsonDocument::fromJson(ask("GET", "/api/uploads/" + id, bearer()).body)
                                           .object().value(QStringLiteral("offset")).toInteger()) == 700000, 5000);
    QVERIFY(!QFileInfo::exists(received() + QStringLiteral("/photo.jpg")));
    // Continuing from anywhere else is refused with the offset to use.
    const Answer wrong = ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: 5\r\n", content.mid(5, 10));
    QCOMPARE(wrong.status, 409);
    QCOMPARE(QJsonDocument::fromJson(wrong.body).object().value(QStringLiteral("offset")).toInteger(), 700000);

    const Answer rest = ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: 700000\r\n", content.mid(700000));
    QCOMPARE(rest.status, 200);
    QCOMPARE(QJsonDocument::fromJson(rest.body).object().value(QStringLiteral("name")).toString(), QStringLiteral("photo.jpg"));
    QFile landed(received() + QStringLiteral("/photo.jpg"));
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), content);

    // The PC hears of it, and only of what landed after the moment it names.
    const QJsonObject status = QJsonDocument::fromJson(ask("GET", "/api/pc/status?since=0", {}, {}, false).body).object();
    const QJsonArray landedFiles = status.value(QStringLiteral("received")).toArray();
    QVERIFY(!landedFiles.isEmpty());
    QCOMPARE(landedFiles.last().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("photo.jpg"));
    const QByteArray later = "/api/pc/status?since=" + QByteArray::number(status.value(QStringLiteral("now")).toInteger());
    QCOMPARE(QJsonDocument::fromJson(ask("GET", later, {}, {}, false).body).object().value(QStringLiteral("received")).toArray(),
             QJsonArray());
}

void TestServerPhone::uploadSurvivesKill()
{
    ServerProcess own;
    QVERIFY2(own.start(serverArgs()), qPrintable(own.error));
    const QByteArray content(3 * 1024 * 1024, 'k');
    const auto askOwn = [&](const QByteArray &method, const QByteArray &target, const QByteArray &headers,
                            const QByteArray &body) {
        std::swap(server.port, own.port);
        const Answer answer = ask(method, target, headers, body);
        std::swap(server.port, own.port);
        return answer;
    };
    const Answer started = askOwn("POST", "/api/uploads", bearer() + "Content-Type: application/json\r\n",
                                  R"({"name":"video.mp4","size":)" + QByteArray::number(content.size()) + "}");
    QCOMPARE(started.status, 201);
    const QByteArray id = QJsonDocument::fromJson(started.body).object().value(QStringLiteral("id")).toString().toLatin1();
    {
        auto socket = startPut(own.port, id, content, 1000000);
        QVERIFY(socket);
        ::kill(static_cast<pid_t>(own.process.processId()), SIGKILL);
        QVERIFY(own.process.waitForFinished(5000));
    }
    // Nothing that looks complete.
    QVERIFY(!QFileInfo::exists(received() + QStringLiteral("/video.mp4")));

    QVERIFY2(own.start(serverArgs()), qPrintable(own.error));
    const qint64 offset = QJsonDocument::fromJson(askOwn("GET", "/api/uploads/" + id, bearer(), {}).body)
                              .object().value(QStringLiteral("offset")).toInteger();
    QVERIFY2(offset > 0 && offset <= 1000000, qPrintable(QString::number(offset)));
    const Answer rest = askOwn("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: " + QByteArray::number(offset) + "\r\n",
                               content.mid(offset));
    QCOMPARE(rest.status, 200);
    QFile landed(received() + QStringLiteral("/video.mp4"));
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), content);
}

// A phone that retries while its first PUT still hangs on the server: the newer one takes over and the older
// one stops writing, so the file is exactly what was sent.
void TestServerPhone::newerPutTakesOver()
{
    QByteArray content;
    for (int i = 0; i < 600000; ++i)
        content += char('a' + i % 26);
    const Answer started = ask("POST", "/api/uploads", bearer() + "Content-Type: application/json\r\n",
                               R"({"name":"retried.txt","size":)" + QByteArray::number(content.size()) + "}");
    QCOMPARE(started.status, 201);
    const QByteArray id = QJsonDocument::fromJson(started.body).object().value(QStringLiteral("id")).toString().toLatin1();
    const auto hanging = startPut(server.port, id, content, 100000);
    QVERIFY(hanging);
    QTcpSocket &first = *hanging;
    QTRY_VERIFY_WITH_TIMEOUT(QJsonDocument::fromJson(ask("GET", "/api/uploads/" + id, bearer()).body)
                                     .object().value(QStringLiteral("offset")).toInteger() == 100000, 5000);

    // The retry starts over from where the server is; the first connection then sends its stale rest.
    const Answer retry = [&] {
        QTcpSocket second;
        second.bind(phoneAddress);
        second.connectToHost(pcAddress, server.port);
        second.waitForConnected(5000);
        second.write("PUT /api/uploads/" + id + " HTTP/1.1\r\nHost: 10.77.0.1\r\n" + bearer() +
                     "Upload-Offset: 100000\r\nContent-Length: " + QByteArray::number(content.size() - 100000) +
                     "\r\nConnection: close\r\n\r\n" + content.mid(100000, 200000));
        while (second.bytesToWrite())
            second.waitForBytesWritten(5000);
        QTest::qWait(200);
        first.write(QByteArray(50000, 'X')); // stale bytes of the first attempt: must not land
        while (first.bytesToWrite())
            first.waitForBytesWritten(5000);
        QTest::qWait(200);
        second.write(content.mid(300000));
        Answer answer;
        QByteArray data;
        while (second.waitForReadyRead(10000) || second.bytesAvailable())
            data += second.readAll();
        answer.status = data.mid(9, 3).toInt();
        answer.body = data.mid(data.indexOf("\r\n\r\n") + 4);
        return answer;
    }();
    QCOMPARE(retry.status, 200);
    QVERIFY(retry.body.contains("\"done\":true"));
    QFile landed(received() + QStringLiteral("/retried.txt"));
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), content);
    // The first request is told why it stopped.
    QByteArray told;
    while (first.waitForReadyRead(3000) || first.bytesAvailable())
        told += first.readAll();
    QVERIFY2(told.startsWith("HTTP/1.1 409"), told.constData());
}

// A PUT that a newer one took over writes nothing more, not even what it had been handed before the newer
// one began: the landed file holds what the server said it held, then the newer PUT's bytes.
void TestServerPhone::replacedPutWritesNothingMore()
{
    QByteArray content;
    for (int i = 0; i < 1000; ++i)
        content += char('A' + i % 26);
    const QByteArray id = startUpload("replaced.txt", content.size());
    QVERIFY(!id.isEmpty());
    const QByteArray stale(content.size(), 'x'); // what the first attempt sends: told apart from the rest
    const auto first = startPut(server.port, id, stale, 500);
    QVERIFY(first);
    // What the server holds of the first attempt is on disk, where the retry continues from.
    QTRY_COMPARE_WITH_TIMEOUT(heldOffset(id), qint64(500), 5000);
    const qint64 offset = 500;
    const Answer retry = ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: " + QByteArray::number(offset) + "\r\n",
                             content.mid(offset));
    QCOMPARE(retry.status, 200);
    const QByteArray expected = stale.left(offset) + content.mid(offset);
    QFile landed(received() + QStringLiteral("/replaced.txt"));
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), expected);
    landed.close();

    // The first attempt is told at once that a newer one took over, without sending another byte (it holds
    // no buffer while it would wait), and when its connection ends still nothing of it lands.
    QTRY_VERIFY_WITH_TIMEOUT(first->peek(12).startsWith("HTTP/1.1 409"), 5000);
    first->abort();
    QTest::qWait(500);
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), expected);
}

// Free space is promised once: an upload is refused when the disk cannot hold it besides what the uploads
// already open are still owed. On a 40 MiB file system of the test's own.
void TestServerPhone::spaceIsNotPromisedTwice()
{
    const SmallDisk disk(scratch.filePath(QStringLiteral("small disk")), 40);
    QVERIFY(disk.mounted);
    ServerProcess own;
    QVERIFY2(own.start(serverArgs(disk.path)), qPrintable(own.error));
    const Aim aim(*this, own.port, token);

    const qint64 twenty = 20 * 1024 * 1024;
    QList<int> statuses;
    QByteArray accepted;
    for (int i = 0; i < 4; ++i) {
        int status = 0;
        const QByteArray id = startUpload("part " + QByteArray::number(i) + ".bin", twenty, &status);
        statuses << status;
        if (status == 201 && accepted.isEmpty())
            accepted = id;
    }
    QCOMPARE(statuses, (QList<int>{201, 507, 507, 507}));
    // The one accepted has its room.
    const Answer put = ask("PUT", "/api/uploads/" + accepted, bearer() + "Upload-Offset: 0\r\n", QByteArray(twenty, 'p'));
    QCOMPARE(put.status, 200);
    QCOMPARE(QFileInfo(disk.path + QStringLiteral("/part 0.bin")).size(), twenty);
}

// One device has only so many uploads open; others are not held back by it.
void TestServerPhone::uploadsPerDevice()
{
    ServerProcess own;
    QStringList args = serverArgs();
    args[args.indexOf(QStringLiteral("--received")) + 1] = scratch.filePath(QStringLiteral("per device"));
    QVERIFY2(own.start(args), qPrintable(own.error));
    const Aim aim(*this, own.port, token);
    QByteArrayList ids;
    for (int i = 0; i < 32; ++i) {
        int status = 0;
        ids << startUpload("photo " + QByteArray::number(i) + ".jpg", 10, &status);
        QCOMPARE(status, 201);
    }
    const Answer refused = ask("POST", "/api/uploads", bearer() + "Content-Type: application/json\r\n",
                               R"({"name":"one more.jpg","size":10})");
    QCOMPARE(refused.status, 429);
    // Its own error, which the page tells from the pairing's 429 by.
    QCOMPARE(QJsonDocument::fromJson(refused.body).object().value(QStringLiteral("error")).toString(),
             QString::fromUtf8(norva::protocol::phone::tooManyUploads));
    // Another device is not held back.
    {
        QTcpSocket socket;
        socket.bind(otherDevice(3));
        socket.connectToHost(pcAddress, own.port);
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray body = R"({"name":"theirs.jpg","size":10})";
        socket.write("POST /api/uploads HTTP/1.1\r\nHost: 10.77.0.1\r\n" + bearer() +
                     "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        const auto responses = readResponses(socket, 1);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(statusOf(responses[0]), 201);
    }
    // One that finishes or is cancelled makes room.
    QCOMPARE(ask("DELETE", "/api/uploads/" + ids[0], bearer()).status, 204);
    QCOMPARE(ask("PUT", "/api/uploads/" + ids[1], bearer() + "Upload-Offset: 0\r\n", "0123456789").status, 200);
    int status = 0;
    startUpload("after.jpg", 10, &status);
    QCOMPARE(status, 201);
    startUpload("and after.jpg", 10, &status);
    QCOMPARE(status, 201);
    startUpload("too many again.jpg", 10, &status);
    QCOMPARE(status, 429);
}

// A body that trickles in (a byte now and then, each in time for the read's own limit) is ended once it
// falls below the minimum rate; what arrived stays for a resume.
void TestServerPhone::tricklingUploadEnds()
{
    const QByteArray id = startUpload("trickle.bin", 100000);
    QVERIFY(!id.isEmpty());
    QTcpSocket socket;
    socket.bind(phoneAddress);
    socket.connectToHost(pcAddress, server.port);
    QVERIFY(socket.waitForConnected(5000));
    socket.write("PUT /api/uploads/" + id + " HTTP/1.1\r\nHost: 10.77.0.1\r\n" + bearer() +
                 "Upload-Offset: 0\r\nContent-Length: 100000\r\n\r\nt");
    socket.flush();
    int sent = 1;
    QByteArray answer;
    // The peer would keep this up for two minutes; the server's minimum rate is taken over 30 s.
    for (int tick = 0; tick < 24 && answer.isEmpty(); ++tick) {
        if (socket.waitForReadyRead(5000)) {
            answer += socket.readAll();
            break;
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write("t");
        socket.flush();
        ++sent;
    }
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 408"), answer.constData());
    QVERIFY(sent < 24);
    QTRY_COMPARE_WITH_TIMEOUT(heldOffset(id), qint64(sent), 5000);
    QCOMPARE(ask("DELETE", "/api/uploads/" + id, bearer()).status, 204);
}

// Open PUTs hold buffers from a budget the whole server shares: beyond it a PUT is told to come back, and
// once the connections close the memory goes back to the system, however many came and went before. Many
// devices, since one device has only so many uploads open and a PUT taken over by a newer one ends at once.
void TestServerPhone::uploadBuffersAreBounded()
{
    ServerProcess own;
    QStringList args = serverArgs();
    args[args.indexOf(QStringLiteral("--received")) + 1] = scratch.filePath(QStringLiteral("budget"));
    QVERIFY2(own.start(args), qPrintable(own.error));
    const auto connectFrom = [&](int device) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(otherDevice(device));
        socket->connectToHost(pcAddress, own.port);
        socket->waitForConnected(5000);
        return socket;
    };
    constexpr int firstDevice = 3;
    constexpr int lastDevice = 16;
    constexpr int uploadsEach = 30;
    QHash<int, QByteArrayList> ids;
    for (int device = firstDevice; device <= lastDevice; ++device) {
        for (int i = 0; i < uploadsEach; ++i) {
            auto socket = connectFrom(device);
            const QByteArray body = R"({"name":"clip.mp4","size":1048576})";
            socket->write("POST /api/uploads HTTP/1.1\r\nHost: 10.77.0.1\r\n" + bearer() +
                          "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\n\r\n" + body);
            const auto responses = readResponses(*socket, 1);
            QVERIFY(!responses.isEmpty() && statusOf(responses[0]) == 201);
            ids[device] << QJsonDocument::fromJson(bodyOf(responses[0])).object().value(QStringLiteral("id")).toString().toLatin1();
        }
    }
    const qint64 pid = own.process.processId();

    // Each of `devices` opens a PUT of each of its uploads and sends nothing of the body yet.
    const auto openPuts = [&](int devices) {
        std::vector<std::unique_ptr<QTcpSocket>> puts;
        for (int device = firstDevice; device < firstDevice + devices; ++device) {
            for (const QByteArray &id : ids[device]) {
                auto socket = connectFrom(device);
                socket->write("PUT /api/uploads/" + id + " HTTP/1.1\r\nHost: 10.77.0.1\r\n" + bearer() +
                              "Upload-Offset: 0\r\nContent-Length: 1048576\r\n\r\n");
                socket->flush();
                puts.push_back(std::move(socket));
            }
        }
        return puts;
    };
    const auto toldToComeBack = [](std::vector<std::unique_ptr<QTcpSocket>> &puts) {
        int busy = 0;
        for (auto &socket : puts) {
            const QByteArray seen = socket->peek(16);
            busy += seen.startsWith("HTTP/1.1 503") ? 1 : 0;
        }
        return busy;
    };
    // A first round, opened and closed.
    openPuts(4);
    QTest::qWait(1000);
    const qint64 baseline = residentKb(pid);

    {
        auto puts = openPuts(lastDevice - firstDevice + 1);
        QTRY_VERIFY_WITH_TIMEOUT(toldToComeBack(puts) > 0, 10000);
        const qint64 holding = residentKb(pid);
        qInfo("server memory: %lld kB idle, %lld kB with %zu PUTs open, %d told to come back", baseline, holding,
              puts.size(), toldToComeBack(puts));
        QVERIFY2(holding - baseline < 300 * 1024, qPrintable(QString::number(holding - baseline)));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(residentKb(pid) - baseline < 40 * 1024,
                              qPrintable(QStringLiteral("%1 kB kept").arg(residentKb(pid) - baseline)), 10000);
    QVERIFY(own.running());
}

// The phone gives an upload up while its PUT still hangs on the server: the upload is forgotten at once, and
// once the hanging PUT ends (the rest arrives, or the connection just closes) no partial file is left, even
// one the cancel could not remove because the PUT still had it open (as on Windows).
void TestServerPhone::cancelledUpload_data()
{
    QTest::addColumn<bool>("restArrives");
    QTest::newRow("the rest arrives") << true;
    QTest::newRow("the connection closes") << false;
}

void TestServerPhone::cancelledUpload()
{
    QFETCH(bool, restArrives);
    const QDir partials(received() + QStringLiteral("/.norva-partial"));
    const auto partialCount = [&] { return partials.entryList(QDir::Files | QDir::Hidden).size(); };
    const qsizetype before = partialCount();
    const QByteArray content(300000, 'c');
    const Answer started = ask("POST", "/api/uploads", bearer() + "Content-Type: application/json\r\n",
                               R"({"name":"given up.bin","size":)" + QByteArray::number(content.size()) + "}");
    QCOMPARE(started.status, 201);
    const QByteArray id = QJsonDocument::fromJson(started.body).object().value(QStringLiteral("id")).toString().toLatin1();
    QVERIFY(partialCount() > before);
    const auto hanging = startPut(server.port, id, content, 100000);
    QVERIFY(hanging);
    QTRY_VERIFY_WITH_TIMEOUT(QJsonDocument::fromJson(ask("GET", "/api/uploads/" + id, bearer()).body)
                                     .object().value(QStringLiteral("offset")).toInteger() == 100000, 5000);

    QCOMPARE(ask("DELETE", "/api/uploads/" + id, {"Authorization: Bearer wrong\r\n"}).status, 401);
    const Answer cancelled = ask("DELETE", "/api/uploads/" + id, bearer());
    QCOMPARE(cancelled.status, 204);
    QCOMPARE(cancelled.body, QByteArray());
    QCOMPARE(cancelled.header("Content-Length"), QByteArray());
    QCOMPARE(ask("GET", "/api/uploads/" + id, bearer()).status, 404);
    QCOMPARE(ask("DELETE", "/api/uploads/" + id, bearer()).status, 404);
    // What a system that cannot remove an open file leaves behind.
    QFile kept(partials.filePath(QString::fromLatin1(id) + QStringLiteral(".part")));
    QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write(content.left(100000)) == 100000);
    kept.close();

    if (restArrives) {
        hanging->write(content.mid(100000));
        QByteArray told;
        while (hanging->waitForReadyRead(5000) || hanging->bytesAvailable())
            told += hanging->readAll();
        QVERIFY2(told.startsWith("HTTP/1.1 410"), told.constData());
    } else {
        hanging->abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(partialCount(), before, 5000);
    QVERIFY(!QFile::exists(received() + QStringLiteral("/given up.bin")));
}

// A request to the upload route that does not stream holds only a small body (and a GET none at all).
void TestServerPhone::uploadRouteHoldsSmallBodies()
{
    QCOMPARE(ask("GET", "/api/uploads/unknown", bearer(), QByteArray(64 * 1024, 'x')).status, 400);
    QCOMPARE(ask("DELETE", "/api/uploads/unknown", bearer(), QByteArray(64 * 1024, 'x')).status, 413);
    QCOMPARE(ask("DELETE", "/api/uploads/unknown", bearer(), QByteArray(100, 'x')).status, 404);
}

// Files that land within one millisecond, and after the clock was set back: whoever asks what landed after
// the last one it saw gets each of them once.
void TestServerPhone::landedInOrder()
{
    QTemporaryDir folder;
    std::int64_t now = 1'800'000'000'000; // stands still for the first half, then goes back a minute
    norva::server::ReceivedFiles files(folder.path().toStdString(), [&now] { return now; });
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        norva::server::ReceivedFiles::Refusal why{};
        // From as many programs as files, so no one of them reaches its cap of open uploads.
        const auto upload = files.start("quick " + std::to_string(i) + ".txt", 1, "127.0.0." + std::to_string(i + 1),
                                        false, why);
        QVERIFY(upload);
        std::ofstream(files.partialPath(upload->id), std::ios::binary) << 'q';
        ids.push_back(upload->id);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i == ids.size() / 2)
            now -= 60'000;
        QVERIFY(files.complete(ids[i]));
    }
    const auto all = files.landedSince(0);
    QCOMPARE(all.size(), ids.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto after = files.landedSince(all[i].at);
        QCOMPARE(after.size(), all.size() - i - 1);
        if (!after.empty())
            QCOMPARE(after.front().name, all[i + 1].name);
    }
}

void TestServerPhone::uploadRefusals()
{
    const QByteArray json = "Content-Type: application/json\r\n";
    QCOMPARE(ask("POST", "/api/uploads", bearer() + json, R"({"name":"huge.iso","size":1152921504606846976})").status, 507);
    QCOMPARE(ask("POST", "/api/uploads", bearer() + json, R"({"name":"..","size":1})").status, 400);
    QCOMPARE(ask("POST", "/api/uploads", bearer() + json, R"({"name":"a.txt"})").status, 400);
    QCOMPARE(ask("POST", "/api/uploads", json, R"({"name":"a.txt","size":1})").status, 401);
    // More bytes than announced.
    const Answer started = ask("POST", "/api/uploads", bearer() + json, R"({"name":"small.txt","size":4})");
    const QByteArray id = QJsonDocument::fromJson(started.body).object().value(QStringLiteral("id")).toString().toLatin1();
    QCOMPARE(ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: 0\r\n", "too many bytes").status, 413);
    QVERIFY(!QFileInfo::exists(received() + QStringLiteral("/small.txt")));
}

// Partial files nobody resumed for a day go when the server starts; younger ones stay resumable.
void TestServerPhone::stalePartialsAreRemoved()
{
    const QString folder = scratch.filePath(QStringLiteral("stale"));
    QDir().mkpath(folder);
    QDir().mkpath(folder + QStringLiteral("/.norva-partial"));
    for (const QString &id : {QStringLiteral("old"), QStringLiteral("young")}) {
        QFile part(folder + QStringLiteral("/.norva-partial/%1.part").arg(id));
        QVERIFY(part.open(QIODevice::WriteOnly) && part.write("abc") == 3);
        part.close();
        QFile meta(folder + QStringLiteral("/.norva-partial/%1.json").arg(id));
        QVERIFY(meta.open(QIODevice::WriteOnly));
        meta.write(R"({"name":"x.bin","size":10})");
        meta.close();
    }
    // A phone's own upload may be named like a note: it lands beside the received files, not among the notes.
    QFile fake(folder + QStringLiteral("/.norva-evil.json"));
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write(R"({"name":"../escaped.txt","size":3})");
    fake.close();
    // A partial file without its note: left by a cancel while the file was still open (Windows keeps it).
    QFile orphan(folder + QStringLiteral("/.norva-partial/orphan.part"));
    QVERIFY(orphan.open(QIODevice::WriteOnly) && orphan.write("abc") == 3);
    orphan.close();
    QFile old(folder + QStringLiteral("/.norva-partial/old.part"));
    QVERIFY(old.open(QIODevice::ReadWrite));
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    old.close();

    ServerProcess own;
    QStringList args = serverArgs();
    args[args.indexOf(QStringLiteral("--received")) + 1] = folder;
    QVERIFY2(own.start(args), qPrintable(own.error));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.norva-partial/old.part")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.norva-partial/old.json")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.norva-partial/orphan.part")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.norva-partial/young.part")));
    std::swap(server.port, own.port);
    const Answer young = ask("GET", "/api/uploads/young", bearer());
    std::swap(server.port, own.port);
    QCOMPARE(young.status, 200);
    QCOMPARE(QJsonDocument::fromJson(young.body).object().value(QStringLiteral("offset")).toInteger(), 3);
    std::swap(server.port, own.port);
    QCOMPARE(ask("GET", "/api/uploads/evil", bearer()).status, 404);
    QCOMPARE(ask("GET", "/api/uploads/..%2Fyoung", bearer()).status, 404);
    std::swap(server.port, own.port);
}

// The writer hashes each piece on the hash line while the next one arrives: whatever the sizes of the
// pieces, bytes from elsewhere between them, and a second PUT that takes over half way, the file lands only
// when the hash of what it holds is the phone's.
void TestServerPhone::writerHashesWhatItStores_data()
{
    QTest::addColumn<QList<int>>("reads"); // the bytes of each read; a negative count: from a buffer of its own
    QTest::addColumn<int>("takeOverAfter"); // reads before a second PUT continues; -1: none
    QTest::addColumn<bool>("rightDigest");
    const int piece = int(norva::server::ReceivedFiles::Writer::pieceBytes);
    QTest::newRow("whole pieces") << QList<int>{piece, piece, piece, piece} << -1 << true;
    QTest::newRow("short reads") << QList<int>{1, piece - 1, 7, 65536, piece, 3} << -1 << true;
    QTest::newRow("pieces and other buffers") << QList<int>{piece, -5000, piece, -1, 100} << -1 << true;
    QTest::newRow("taken over half way") << QList<int>{piece, 99, piece, piece, 12345} << 2 << true;
    QTest::newRow("another digest") << QList<int>{piece, piece, 10} << -1 << false;
}

void TestServerPhone::writerHashesWhatItStores()
{
    using norva::server::ReceivedFiles;
    QFETCH(QList<int>, reads);
    QFETCH(int, takeOverAfter);
    QFETCH(bool, rightDigest);
    QByteArray content;
    for (int count : reads)
        for (int i = 0; i < std::abs(count); ++i)
            content.append(char((i * 131 + content.size() * 7) & 0xff));
    const QByteArray sha = QCryptographicHash::hash(rightDigest ? content : content + "x", QCryptographicHash::Sha256);
    const std::string digest = sha.toBase64().toStdString();

    QTemporaryDir folder;
    ReceivedFiles files(folder.path().toStdString());
    ReceivedFiles::Refusal why{};
    const auto upload = files.start("hashed.bin", std::uint64_t(content.size()), "192.168.1.20", true, why);
    QVERIFY(upload);
    auto opening = files.openWriter(upload->id, 0, std::nullopt, digest);
    QVERIFY(opening.writer);
    std::unique_ptr<ReceivedFiles::Writer> writer = std::move(opening.writer);
    std::unique_ptr<ReceivedFiles::Writer> older;
    qsizetype at = 0;
    for (int i = 0; i < reads.size(); ++i) {
        if (i == takeOverAfter) {
            // The older PUT stays open, as a connection that has not noticed it broke.
            auto next = files.openWriter(upload->id, std::uint64_t(at), std::nullopt, digest);
            QVERIFY(next.writer);
            older = std::exchange(writer, std::move(next.writer));
            QVERIFY(!older->write("z", 1)); // it writes nothing more
        }
        const qsizetype count = std::abs(reads[i]);
        if (reads[i] > 0) {
            const std::span<char> into = writer->piece();
            QVERIFY(std::size_t(count) <= into.size());
            std::memcpy(into.data(), content.constData() + at, std::size_t(count));
            QVERIFY(writer->write(into.data(), std::size_t(count)));
            // Read into again only once piece() hands it out again, its hash done: the other one meanwhile.
            QVERIFY(writer->piece().data() != into.data());
        } else {
            const std::string own(content.constData() + at, std::size_t(count));
            QVERIFY(writer->write(own.data(), own.size()));
        }
        at += count;
    }
    older.reset();
    const auto result = writer->finish(true);
    QCOMPARE(int(result.outcome), int(rightDigest ? ReceivedFiles::Writer::Outcome::Landed
                                                   : ReceivedFiles::Writer::Outcome::Damaged));
    if (rightDigest) {
        QVERIFY(result.landed.verified);
        QFile landed(folder.filePath(QString::fromStdString(result.landed.name)));
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(landed.readAll(), content);
    }
}

// An archive read through its own pieces (checksummed on the line while they are sent) and one read into
// the reader's buffers (checksummed at once) are the same bytes, and every entry's CRC-32 is its file's.
void TestServerPhone::archiveChecksumsWhatItSends()
{
    using norva::server::ZipEntry;
    using norva::server::ZipStream;
    QTemporaryDir folder;
    std::vector<ZipEntry> entries;
    const std::size_t piece = ZipStream::pieceBytes;
    // Past the read-ahead of runs too: a file of several of its jobs and beyond its window, and more small
    // files than it keeps open ahead.
    const std::size_t large = 2 * ZipStream::aheadBytes + 3;
    for (const std::size_t size : {std::size_t(0), std::size_t(5), piece - 31, piece, 3 * piece + 7, std::size_t(1000),
                                   large, std::size_t(1), std::size_t(0), std::size_t(2), std::size_t(3), std::size_t(4)}) {
        QByteArray content(qsizetype(size), Qt::Uninitialized);
        for (std::size_t i = 0; i < size; ++i)
            content[qsizetype(i)] = char((i * 2654435761u + size) >> 7);
        const QString path = folder.filePath(QStringLiteral("file %1.bin").arg(entries.size()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == qint64(size));
        entries.push_back({path.toStdString(), "inner/" + std::to_string(entries.size()) + ".bin", size, 0});
    }
    enum class Way { Pieces, OwnBuffer, FileRuns };
    // The archive as a writer takes it: through its pieces, through a buffer of the writer's own, or with the
    // files' bytes as runs read straight from the open file it names (a socket's sendfile does no more),
    // `beforeRun` called before each run.
    const auto readAll = [&](Way way, const std::function<void(ZipStream &)> &beforeRun = {}) {
        ZipStream zip(entries);
        std::string out;
        std::vector<char> mine(piece / 3 + 1); // odd reads: headers and data split anywhere
        if (way == Way::FileRuns && !zip.takeFileRuns())
            return std::string("no runs");
        for (;;) {
            if (way == Way::FileRuns) {
                // As the writer does: while a descriptor waits for its CRC-32, the archive says when it has it.
                auto woken = std::make_shared<std::promise<void>>();
                auto once = std::make_shared<std::atomic<bool>>(false);
                const bool ready = zip.ready([woken, once] {
                    if (!once->exchange(true))
                        woken->set_value();
                });
                if (!ready && woken->get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                    return std::string("never woken");
                if (const auto run = zip.fileRun()) {
                    if (beforeRun)
                        beforeRun(zip);
                    const auto got = run->file->readAt(run->offset, mine.data(), std::min<std::uint64_t>(run->length, mine.size()));
                    if (!got || *got == 0 || !zip.sentFromFile(*got))
                        return std::string("failed");
                    out.append(mine.data(), *got);
                    continue;
                }
            }
            std::span<char> into = way == Way::OwnBuffer ? std::span<char>(mine) : zip.piece();
            std::size_t got = 0;
            if (!zip.read(into.data(), into.size(), got))
                return std::string("failed");
            if (got == 0)
                break;
            out.append(into.data(), got);
        }
        return out.size() == zip.length() ? out : std::string("wrong length");
    };
    const std::string piecewise = readAll(Way::Pieces);
    const std::string buffered = readAll(Way::OwnBuffer);
    const std::string runs = readAll(Way::FileRuns);
    QCOMPARE(piecewise.size(), buffered.size());
    QVERIFY(piecewise == buffered);
    QCOMPARE(runs.size(), piecewise.size());
    QVERIFY(runs == piecewise);

    // A file that shrinks after the archive opened it to read ahead: the archive fails, never ends whole.
    const std::string shrunk = readAll(Way::FileRuns, [&, done = false](ZipStream &) mutable {
        if (!std::exchange(done, true))
            QFile::resize(QString::fromStdString(entries[4].path.string()), qint64(entries[4].size / 2));
    });
    QCOMPARE(shrunk, std::string("failed"));
    QFile::resize(QString::fromStdString(entries[4].path.string()), qint64(entries[4].size));
    // One gone before the archive comes to it: it fails there, whichever way it is read.
    const QString gone = QString::fromStdString(entries.back().path.string());
    QVERIFY(QFile::rename(gone, gone + QStringLiteral(".away")));
    QCOMPARE(readAll(Way::FileRuns), std::string("failed"));
    QCOMPARE(readAll(Way::Pieces), std::string("failed"));
    QVERIFY(QFile::rename(gone + QStringLiteral(".away"), gone));

    QFile archive(folder.filePath(QStringLiteral("all.zip")));
    QVERIFY(archive.open(QIODevice::WriteOnly) && archive.write(piecewise.data(), qint64(piecewise.size())) == qint64(piecewise.size()));
    archive.close();
    QProcess test; // unzip checks each entry's CRC-32 against its bytes
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive.fileName()});
    QVERIFY(test.waitForFinished(20000));
    QVERIFY2(test.exitCode() == 0, test.readAll().constData());
}

// A thread with other work waits for the line's job without blocking: told once, when the job has run.
void TestServerPhone::hashLineWakesWhenDone()
{
    norva::server::HashLine line;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    const std::uint64_t ticket = line.add([opened] { opened.wait(); });
    QVERIFY(line.whenDone(0, [] {}));
    std::atomic<int> calls{0};
    std::promise<void> called;
    QVERIFY(!line.whenDone(ticket, [&] {
        if (calls++ == 0)
            called.set_value();
    }));
    QCOMPARE(calls.load(), 0); // the job is held at its gate
    gate.set_value();
    QVERIFY(called.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    QVERIFY(line.whenDone(ticket, [&] { ++calls; })); // done: true, and nothing is called
    line.waitFor(line.add([] {}));
    QCOMPARE(calls.load(), 1);
}

// A server that runs for days forgets uploads nobody touched for a day, and partial files that lost their
// note, without a restart; an upload with a PUT under way stays however old its file looks.
void TestServerPhone::staleUploadsAreSweptWhileRunning()
{
    QTemporaryDir folder;
    norva::server::ReceivedFiles files(folder.path().toStdString());
    norva::server::ReceivedFiles::Refusal why{};
    const auto abandoned = files.start("abandoned.bin", 10, "192.168.1.20", true, why);
    const auto writing = files.start("long upload.bin", 10, "192.168.1.20", true, why);
    const auto fresh = files.start("fresh.bin", 10, "192.168.1.20", true, why);
    QVERIFY(abandoned && writing && fresh);
    auto put = files.openWriter(writing->id, 0, std::nullopt, std::nullopt);
    QVERIFY(put.writer);
    const auto dayOld = QDateTime::currentDateTime().addDays(-2);
    for (const auto &id : {abandoned->id, writing->id}) {
        QFile partial(QString::fromStdString(files.partialPath(id).string()));
        QVERIFY(partial.open(QIODevice::ReadWrite));
        QVERIFY(partial.setFileTime(dayOld, QFileDevice::FileModificationTime));
    }
    const QString orphan = folder.filePath(QStringLiteral(".norva-partial/orphan.part"));
    QFile(orphan).open(QIODevice::WriteOnly);

    files.sweep();
    QVERIFY(!files.find(abandoned->id));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(files.partialPath(abandoned->id).string())));
    QVERIFY(!QFileInfo::exists(orphan));
    QVERIFY(files.find(writing->id));
    QVERIFY(files.find(fresh->id));
    // Once its PUT has ended, the old one goes too.
    put.writer.reset();
    QFile partial(QString::fromStdString(files.partialPath(writing->id).string()));
    QVERIFY(partial.open(QIODevice::ReadWrite) && partial.setFileTime(dayOld, QFileDevice::FileModificationTime));
    partial.close();
    files.sweep();
    QVERIFY(!files.find(writing->id));
    QVERIFY(files.find(fresh->id));
}

void TestServerPhone::names_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("plain") << QStringLiteral("IMG_0001.jpg") << QStringLiteral("IMG_0001.jpg");
    QTest::newRow("non-ASCII") << QStringLiteral("Grüße 世界.txt") << QStringLiteral("Grüße 世界.txt");
    QTest::newRow("a path: the last part") << QStringLiteral("../../etc/passwd") << QStringLiteral("passwd");
    QTest::newRow("Windows path") << QStringLiteral("C:\\Users\\x\\a.txt") << QStringLiteral("a.txt");
    QTest::newRow("only dots") << QStringLiteral("..") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("reserved device name") << QStringLiteral("CON") << QStringLiteral("_CON");
    QTest::newRow("reserved with extension") << QStringLiteral("com1.txt") << QStringLiteral("_com1.txt");
    QTest::newRow("COM with superscript one") << QStringLiteral("COM\u00B9") << QStringLiteral("_COM\u00B9");
    QTest::newRow("COM with superscript two, extension")
        << QStringLiteral("com\u00B2.txt") << QStringLiteral("_com\u00B2.txt");
    QTest::newRow("COM with superscript three, mixed case")
        << QStringLiteral("Com\u00B3.tar.gz") << QStringLiteral("_Com\u00B3.tar.gz");
    QTest::newRow("LPT with superscript one, extension")
        << QStringLiteral("lpt\u00B9.log") << QStringLiteral("_lpt\u00B9.log");
    QTest::newRow("LPT with superscript two") << QStringLiteral("LPT\u00B2") << QStringLiteral("_LPT\u00B2");
    QTest::newRow("LPT with superscript three, trailing space before the extension")
        << QStringLiteral("LpT\u00B3 .txt") << QStringLiteral("_LpT\u00B3 .txt");
    QTest::newRow("CONIN$") << QStringLiteral("CONIN$") << QStringLiteral("_CONIN$");
    QTest::newRow("CONOUT$ with extension") << QStringLiteral("conout$.txt") << QStringLiteral("_conout$.txt");
    QTest::newRow("CLOCK$ mixed case") << QStringLiteral("Clock$.dat") << QStringLiteral("_Clock$.dat");
    QTest::newRow("other superscripts are no device")
        << QStringLiteral("COM\u2074.txt") << QStringLiteral("COM\u2074.txt");
    QTest::newRow("a device name inside a longer stem")
        << QStringLiteral("COM\u00B9\u00B9.txt") << QStringLiteral("COM\u00B9\u00B9.txt");
    QTest::newRow("CONIN without the dollar") << QStringLiteral("CONIN.txt") << QStringLiteral("CONIN.txt");
    QTest::newRow("right-to-left override shows exe as jpg")
        << QStringLiteral("\u202Egpj.exe") << QStringLiteral("_gpj.exe");
    QTest::newRow("every direction control")
        << QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j\u200Ek\u200Fl.txt")
        << QStringLiteral("a_b_c_d_e_f_g_h_i_j_k_l.txt");
    QTest::newRow("their neighbours stay")
        << QStringLiteral("a\u200Db\u2029c\u202Fd\u2065e\u206Af.txt")
        << QStringLiteral("a\u200Db\u2029c\u202Fd\u2065e\u206Af.txt");
    QTest::newRow("a direction control before a device name's extension")
        << QStringLiteral("CON\u200F.txt") << QStringLiteral("CON_.txt");
    QTest::newRow("trailing dots and spaces") << QStringLiteral("report. . ") << QStringLiteral("report");
    QTest::newRow("control characters and Windows specials")
        << QStringLiteral("a\u0001b<c>d:e|f?.txt") << QStringLiteral("a_b_c_d_e_f_.txt");
    QTest::newRow("too long keeps its extension")
        << QString(300, QLatin1Char('n')) + QStringLiteral(".jpg") << QString(251, QLatin1Char('n')) + QStringLiteral(".jpg");
    QTest::newRow("too long cuts on a character") << QString(200, QChar(0x00E9)) << QString(127, QChar(0x00E9));
}

void TestServerPhone::names()
{
    QFETCH(QString, asked);
    QFETCH(QString, stored);
    const auto safe = norva::server::safeFileName(asked.toStdString());
    QCOMPARE(safe ? QString::fromStdString(*safe) : QString(), stored);
}

// A name already taken gets a number before its extension; a name without one gets it at the end.
void TestServerPhone::takenNames()
{
    QTemporaryDir folder;
    const std::string dir = folder.path().toStdString();
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("a (1).txt"), QStringLiteral("README")})
        QVERIFY(QFile(folder.filePath(name)).open(QIODevice::WriteOnly));
    QCOMPARE(QString::fromStdString(norva::server::freeNameIn(dir, "a.txt").filename().string()),
             QStringLiteral("a (2).txt"));
    QCOMPARE(QString::fromStdString(norva::server::freeNameIn(dir, "README").filename().string()),
             QStringLiteral("README (1)"));
    QCOMPARE(QString::fromStdString(norva::server::freeNameIn(dir, "b.txt").filename().string()),
             QStringLiteral("b.txt"));
}

void TestServerPhone::relayAndReset()
{
    WsPeer pc;
    QVERIFY(pc.open(server.port));
    QVERIFY(pc.nextText() && (pc.sendText("40"), pc.nextText()->startsWith("40{")));

    WsPeer stranger;
    QVERIFY(stranger.open(server.port, 0, {}, pcAddress, phoneAddress));
    QVERIFY(stranger.nextText());
    stranger.sendText("40");
    QVERIFY(stranger.nextText()->startsWith("44{"));

    WsPeer phone;
    QVERIFY(joinAsPairedPhone(phone));
    phone.sendText(R"(42["message","from the phone"])");
    QCOMPARE(pc.nextText(), std::optional<QByteArray>(R"(42["message","from the phone"])"));
    pc.sendText(R"(42["message","from the PC"])");
    QCOMPARE(phone.nextText(), std::optional<QByteArray>(R"(42["message","from the PC"])"));
    // The same phone with the page open a second time is still one phone.
    WsPeer twin;
    QVERIFY(joinAsPairedPhone(twin));
    QCOMPARE(QJsonDocument::fromJson(ask("GET", "/api/pc/status", {}, {}, false).body)
                 .object().value(QStringLiteral("phones")).toArray().size(), 1);

    // A new token drops the phone; the PC stays.
    const Answer reset = ask("POST", "/api/pc/pairing/reset", "Content-Type: application/json\r\n", "{}", false);
    QCOMPARE(reset.status, 200);
    const QString newToken = QJsonDocument::fromJson(reset.body).object().value(QStringLiteral("token")).toString();
    QVERIFY(!newToken.isEmpty() && newToken != token);
    QCOMPARE(phone.nextText(), std::nullopt);
    QCOMPARE(ask("GET", "/api/info", bearer()).status, 401);
    token = newToken;
    QCOMPARE(ask("GET", "/api/info", bearer()).status, 200);

    // The next phone is not handed the text shared with the dropped one; the PC's link is still there.
    WsPeer next;
    QVERIFY(joinAsPairedPhone(next));
    pc.sendText(R"(42["message","after the reset"])");
    QCOMPARE(next.nextText(), std::optional<QByteArray>(R"(42["message","after the reset"])"));
}

// The PC's own link hears of the phones as things happen, in a namespace of its own that nobody else joins:
// a phone arriving and leaving, a transfer starting and ending, a file landing.
void TestServerPhone::pcLinkHearsOfPhones()
{
    WsPeer pc;
    QVERIFY(pc.open(server.port));
    QVERIFY(pc.nextText());
    pc.sendText("40/pc,");
    QVERIFY(pc.nextText().value_or("").startsWith("40/pc,{\"sid\":"));
    // As it joins, the link is told the pairing as it stands.
    const QByteArray pairing = pc.nextText().value_or("");
    QVERIFY2(pairing.startsWith(R"(42/pc,["pairing",{)") && pairing.contains(token.toLatin1()), pairing.constData());

    WsPeer phone;
    QVERIFY(joinAsPairedPhone(phone));
    QCOMPARE(pc.nextText(), std::optional<QByteArray>(R"(42/pc,["phones",[{"address":"10.77.0.2"}]])"));
    // Not the phone, paired as it is, nor a web page on this PC.
    phone.sendText(R"(40/pc,{"token":")" + token.toLatin1() + R"("})");
    std::optional<QByteArray> answer = phone.nextText();
    while (answer && answer->startsWith("42[")) // the shared text, handed to a phone that joins "/"
        answer = phone.nextText();
    QVERIFY(answer.value_or("").startsWith("44/pc,"));
    WsPeer page;
    QVERIFY(page.open(server.port, 0, "Origin: http://127.0.0.1:" + QByteArray::number(server.port) + "\r\n"));
    QVERIFY(page.nextText());
    page.sendText("40/pc,");
    QVERIFY(page.nextText().value_or("").startsWith("44/pc,"));

    // An upload: told while it is under way, then the file that landed, then that nothing moves any more.
    const QByteArray id = startUpload("told.txt", 5);
    QVERIFY(!id.isEmpty());
    const auto put = startPut(server.port, id, "hello", 2);
    QVERIFY(put);
    bool finished = false;
    QStringList told;
    QJsonObject landed;
    while (told.isEmpty() || told.last() != QStringLiteral("transfers 0")) {
        if (!finished && told.contains(QStringLiteral("transfers 1"))) {
            put->write("llo");
            finished = put->waitForBytesWritten(5000);
        }
        const auto text = pc.nextText();
        QVERIFY2(text, qPrintable(told.join(QStringLiteral(", "))));
        QVERIFY(text->startsWith("42/pc,"));
        const QJsonArray event = QJsonDocument::fromJson(text->mid(6)).array();
        const QString name = event.at(0).toString();
        if (name == QStringLiteral("transfers")) {
            const QJsonArray transfers = event.at(1).toArray();
            told << QStringLiteral("transfers %1").arg(transfers.size());
            for (const QJsonValue &transfer : transfers) {
                QCOMPARE(transfer[QStringLiteral("name")].toString(), QStringLiteral("told.txt"));
                QCOMPARE(transfer[QStringLiteral("direction")].toString(), QStringLiteral("upload"));
                QCOMPARE(transfer[QStringLiteral("peer")].toString(), QStringLiteral("10.77.0.2"));
            }
        } else {
            told << name;
            if (name == QStringLiteral("landed"))
                landed = event.at(1).toObject();
        }
    }
    QVERIFY(finished);
    QCOMPARE(told.first(), QStringLiteral("transfers 1"));
    QCOMPARE(told.count(QStringLiteral("landed")), 1);
    QCOMPARE(landed.value(QStringLiteral("name")).toString(), QStringLiteral("told.txt"));
    QCOMPARE(landed.value(QStringLiteral("verified")).toBool(), false);
    // The same file, at the same time, as the status answer gives it to a link that was away.
    const QJsonArray listed = QJsonDocument::fromJson(ask("GET", "/api/pc/status?since=0", {}, {}, false).body)
                                  .object().value(QStringLiteral("received")).toArray();
    QVERIFY(!listed.isEmpty());
    QCOMPARE(listed.last().toObject(), landed);

    phone.socket.abort();
    QCOMPARE(pc.nextText(), std::optional<QByteArray>(R"(42/pc,["phones",[]])"));
}

// "Reset pairing" ends everything every device has under way, at once: downloads, uploads (their partial
// files go), idle connections and the relay. The PC's own connections stay.
void TestServerPhone::resetEndsEveryDeviceConnection()
{
    ServerProcess own;
    QStringList args = serverArgs();
    args[args.indexOf(QStringLiteral("--config")) + 1] = scratch.filePath(QStringLiteral("reset config"));
    args[args.indexOf(QStringLiteral("--received")) + 1] = scratch.filePath(QStringLiteral("reset received"));
    QVERIFY2(own.start(args), qPrintable(own.error));
    const Aim aim(*this, own.port, {});
    token = QJsonDocument::fromJson(ask("GET", "/api/pc/pairing", {}, {}, false).body)
                .object().value(QStringLiteral("token")).toString();
    QVERIFY(!token.isEmpty());

    // A download under way, which the phone reads slowly.
    QFile film(scratch.filePath(QStringLiteral("reset film.mp4")));
    QVERIFY(film.open(QIODevice::WriteOnly) && film.resize(256LL * 1024 * 1024));
    film.close();
    const QByteArray fileId = registerFile(film.fileName());
    QVERIFY(!fileId.isEmpty());
    QTcpSocket download;
    download.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    download.bind(phoneAddress);
    download.connectToHost(pcAddress, own.port);
    QVERIFY(download.waitForConnected(5000));
    download.write("GET /api/files/" + fileId + " HTTP/1.1\r\nHost: 10.77.0.1\r\n" + bearer() + "\r\n");
    QVERIFY(download.waitForReadyRead(5000));
    // An upload under way.
    const QByteArray content(1 << 20, 'u');
    const QByteArray uploadId = startUpload("reset upload.bin", content.size());
    const auto upload = startPut(own.port, uploadId, content, 300000);
    QVERIFY(upload);
    QTRY_COMPARE_WITH_TIMEOUT(heldOffset(uploadId), qint64(300000), 5000);
    const QDir partials(scratch.filePath(QStringLiteral("reset received/.norva-partial")));
    QVERIFY(!partials.entryList({QString::fromLatin1(uploadId) + QStringLiteral(".*")}, QDir::Files).isEmpty());
    // A kept-alive connection between requests, and the relay.
    QTcpSocket idle;
    idle.bind(phoneAddress);
    idle.connectToHost(pcAddress, own.port);
    QVERIFY(idle.waitForConnected(5000));
    idle.write("GET /api/info HTTP/1.1\r\nHost: 10.77.0.1\r\n" + bearer() + "\r\n");
    QCOMPARE(readResponses(idle, 1).size(), 1);
    WsPeer relay;
    QVERIFY(joinAsPairedPhone(relay));
    // The PC's own kept-alive connection.
    QTcpSocket pc;
    pc.connectToHost(QHostAddress::LocalHost, own.port);
    QVERIFY(pc.waitForConnected(5000));
    pc.write("GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(readResponses(pc, 1).size(), 1);

    const Answer reset = ask("POST", "/api/pc/pairing/reset", "Content-Type: application/json\r\n", "{}", false);
    QCOMPARE(reset.status, 200);

    qint64 downloaded = 0;
    const auto ended = [&](QTcpSocket &socket) {
        downloaded += socket.readAll().size();
        return socket.state() == QAbstractSocket::UnconnectedState;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(download), 5000);
    QVERIFY2(downloaded < film.size(), qPrintable(QString::number(downloaded)));
    QTRY_VERIFY_WITH_TIMEOUT(ended(*upload), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(ended(idle), 5000);
    QCOMPARE(relay.nextText(), std::nullopt);
    // The upload is forgotten with its partial file; the old token opens nothing.
    QCOMPARE(ask("GET", "/api/uploads/" + uploadId, bearer()).status, 401);
    token = QJsonDocument::fromJson(reset.body).object().value(QStringLiteral("token")).toString();
    QCOMPARE(ask("GET", "/api/uploads/" + uploadId, bearer()).status, 404);
    QTRY_VERIFY_WITH_TIMEOUT(partials.entryList({QString::fromLatin1(uploadId) + QStringLiteral(".*")}, QDir::Files).isEmpty(), 5000);
    // The PC's connection goes on.
    pc.write("GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto after = readResponses(pc, 1);
    QCOMPARE(after.size(), 1);
    QCOMPARE(statusOf(after[0]), 200);
}

// The same with the reference client, the way a phone's browser speaks.
void TestServerPhone::referencePhone()
{
    QString problem;
    const QByteArray line = runConformanceScript(
        QStringLiteral("paired_phone.js"),
        {QString::number(server.port), pcAddress.toString(), phoneAddress.toString(), token}, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QJsonObject seen = QJsonDocument::fromJson(line).object();
    QVERIFY2(!seen.contains(QStringLiteral("strangerConnected")), line.constData());
    QVERIFY2(seen.value(QStringLiteral("strangerRefused")).toString().startsWith(QStringLiteral("not paired")),
             line.constData());
    QCOMPARE(seen.value(QStringLiteral("pcReceived")).toString(), QStringLiteral("hello PC"));
    QCOMPARE(seen.value(QStringLiteral("phoneReceived")).toString(), QStringLiteral("hello phone"));
}
// What changes is pushed: the pairing to the PC's link, the offered files' new tag to the phones' pages.
void TestServerPhone::pushedEvents()
{
    // A server of its own, with its own pairing: this one's reset must not reach the others' token.
    QTemporaryDir folder;
    QStringList args = serverArgs();
    args[args.indexOf(QStringLiteral("--config")) + 1] = folder.filePath(QStringLiteral("config"));
    args[args.indexOf(QStringLiteral("--received")) + 1] = folder.filePath(QStringLiteral("received"));
    ServerProcess own;
    QVERIFY2(own.start(args), qPrintable(own.error));
    const QString file = folder.filePath(QStringLiteral("offered.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    QString problem;
    const QByteArray line = runConformanceScript(
        QStringLiteral("pushed_events.js"),
        {QString::number(own.port), pcAddress.toString(), phoneAddress.toString(), file}, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QJsonObject seen = QJsonDocument::fromJson(line).object();
    QVERIFY2(!seen.contains(QStringLiteral("failure")) && !seen.contains(QStringLiteral("watchdog")), line.constData());
    QVERIFY2(seen.value(QStringLiteral("pairingOnJoin")).toBool(), line.constData());
    QCOMPARE(seen.value(QStringLiteral("registered")).toInt(), 200);
    QVERIFY2(seen.value(QStringLiteral("offeredTagIsTheList")).toBool(), line.constData());
    QVERIFY2(seen.value(QStringLiteral("listHasTheFile")).toBool(), line.constData());
    QCOMPARE(seen.value(QStringLiteral("toldAgainForNothing")).toBool(true), false);
    QCOMPARE(seen.value(QStringLiteral("pcLinkHeardOffered")).toInt(-1), 0);
    QVERIFY2(seen.value(QStringLiteral("pairingAfterReset")).toBool(), line.constData());
}

// The desktop client's own link on the PC and a paired phone on the network exchange the shared text.
void TestServerPhone::phoneAndThePcLink()
{
    norva::ServerStatusState dashboard(norva::ServerStatusServices{nullptr, nullptr, nullptr});
    dashboard.serverUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.port);
    dashboard.connectSocket();
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.socket && dashboard.socket->isConnected(), 10000);
    QStringList atPc;
    dashboard.socket->on(QStringLiteral("message"),
                         [&atPc](const QJsonArray &args) { atPc << args.first().toString(); });

    PhonePeer phone;
    QVERIFY(phone.start(server.port, {pcAddress.toString(), phoneAddress.toString(), token}));
    // A phone that joins starts with the last text relayed before it (referencePhone's), not with the
    // greetings the PC's link sent on connecting.
    QVERIFY(phone.waitForMessages(1));
    QCOMPARE(phone.texts(), QStringList{QStringLiteral("hello phone")});
    phone.emitMessage({QStringLiteral("from the phone")});
    QTRY_COMPARE_WITH_TIMEOUT(atPc, QStringList{QStringLiteral("from the phone")}, 10000);
    dashboard.socket->emitEvent(QStringLiteral("message"), QJsonArray{QStringLiteral("from the PC")});
    QVERIFY(phone.waitForMessages(2));
    QCOMPARE(phone.texts().last(), QStringLiteral("from the PC"));
}

// The user keeps editing a large shared text while the server is down: the PC keeps only so much of what
// waits to be sent (the newest text holds everything the older ones said), and once the server is back the
// phone gets the last text typed.
void TestServerPhone::editsWhileTheServerIsDownStayBounded()
{
    ServerProcess own;
    QVERIFY2(own.start(serverArgs()), qPrintable(own.error));
    const quint16 port = own.port;
    norva::ServerStatusState dashboard(norva::ServerStatusServices{nullptr, nullptr, nullptr});
    dashboard.serverUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    dashboard.connectSocket();
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.socket && dashboard.socket->isConnected(), 10000);
    own.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard.socket->isConnected(), 10000);

    const qint64 pid = QCoreApplication::applicationPid();
    QString text(1'000'000, QLatin1Char('a'));
    const qint64 before = residentKb(pid);
    qint64 most = before;
    for (int i = 0; i < 1000; ++i) {
        text[i] = QChar(u'b' + i % 20);
        QCOMPARE(norva::ConnectionFunctions().sendMessage(*dashboard.socket, text),
                 norva::ConnectionFunctions::Outcome::Sent);
        if (i % 25 == 0)
            most = std::max(most, residentKb(pid));
    }
    most = std::max(most, residentKb(pid));
    QVERIFY2(most - before < 50 * 1024, qPrintable(QStringLiteral("the client grew by %1 kB").arg(most - before)));
    QVERIFY(dashboard.socket->bufferedBytes() <= norva::sio::Socket::supersedeAfterBytes + 2'000'000);

    QStringList args = serverArgs();
    args[args.indexOf(QStringLiteral("--port")) + 1] = QString::number(port);
    QVERIFY2(own.start(args), qPrintable(own.error));
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.socket->isConnected() && dashboard.socket->bufferedCount() == 0, 20000);
    PhonePeer phone;
    QVERIFY(phone.start(port, {pcAddress.toString(), phoneAddress.toString(), token}));
    // The phone may join before the server has taken in all that the link sent on reconnecting: the last
    // text typed then reaches it as it arrives rather than on joining, and the PC's greeting may come after.
    const auto lastText = [&] {
        QStringList texts = phone.texts();
        texts.removeAll(QString::fromUtf8(norva::protocol::app::pcGreeting));
        return texts.isEmpty() ? QString() : texts.last();
    };
    while (lastText() != text && phone.waitForMessages(phone.messages.size() + 1, 30000)) {
    }
    QCOMPARE(lastText().size(), text.size());
    QCOMPARE(lastText(), text);
}

// Two files with the same long name (near the system's 255 bytes): the second lands too, its name shortened
// on a character boundary so that " (1)" and the extension fit, instead of failing its final PUT for ever.
void TestServerPhone::longNamesLandTwice_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::newRow("ASCII, 251 bytes before the extension") << QByteArray(251, 'n');
    QByteArray accented;
    for (int i = 0; i < 125; ++i)
        accented += "\xC3\xA9"; // é, two bytes each
    QTest::newRow("two-byte characters, 250 bytes before the extension") << accented;
}

void TestServerPhone::longNamesLandTwice()
{
    QFETCH(QByteArray, base);
    ServerProcess own;
    QStringList args = serverArgs();
    const QString folder = scratch.filePath(QStringLiteral("long names %1").arg(QString::fromUtf8(QTest::currentDataTag())));
    args[args.indexOf(QStringLiteral("--received")) + 1] = folder;
    QVERIFY2(own.start(args), qPrintable(own.error));
    const Aim aim(*this, own.port, token);
    const QByteArray name = base + ".txt";
    QStringList landed;
    for (const QByteArray &content : {QByteArray("first"), QByteArray("second")}) {
        const QByteArray id = startUpload(name, content.size());
        QVERIFY(!id.isEmpty());
        const Answer put = ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: 0\r\n", content);
        QCOMPARE(put.status, 200);
        landed << QJsonDocument::fromJson(put.body).object().value(QStringLiteral("name")).toString();
    }
    QCOMPARE(landed.first(), QString::fromUtf8(name));
    const QByteArray second = landed.last().toUtf8();
    QVERIFY2(second.endsWith(" (1).txt") && second.size() <= 255, second.constData());
    // On the disk under that very name: cut between whole characters, it is the name the answer gave.
    QFile file(folder + QLatin1Char('/') + landed.last());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("second"));
    QVERIFY(QDir(folder + QStringLiteral("/.norva-partial")).entryList(QDir::Files).filter(QStringLiteral(".part")).isEmpty());
}

// An upload that landed keeps answering for it: a phone whose answer was lost (a cut connection, a
// restart) asks again and hears that the file is saved, rather than sending it a second time; and the PC
// still hears that it landed.
void TestServerPhone::landedUploadAnswersAgain()
{
    ServerProcess own;
    QStringList args = serverArgs();
    const QString folder = scratch.filePath(QStringLiteral("answered again"));
    args[args.indexOf(QStringLiteral("--received")) + 1] = folder;
    QVERIFY2(own.start(args), qPrintable(own.error));
    const QByteArray content(300000, 'z');
    const QByteArray digest =
        "Upload-Digest: sha-256=:" + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64() + ":\r\n";
    QByteArray id;
    {
        const Aim aim(*this, own.port, token);
        id = startUpload("notes.txt", content.size());
        QCOMPARE(ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: 0\r\n" + digest, content).status, 200);
    }
    const auto expectLanded = [&](const Answer &answer) {
        QCOMPARE(answer.status, 200);
        const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        QCOMPARE(body.value(QStringLiteral("done")).toBool(), true);
        QCOMPARE(body.value(QStringLiteral("name")).toString(), QStringLiteral("notes.txt"));
        QCOMPARE(body.value(QStringLiteral("verified")).toBool(), true);
    };
    const QByteArray finalPut = bearer() + "Upload-Offset: " + QByteArray::number(content.size()) + "\r\n" + digest;
    for (int round = 0; round < 2; ++round) {
        const Aim aim(*this, own.port, token);
        expectLanded(ask("GET", "/api/uploads/" + id, bearer()));
        if (QTest::currentTestFailed())
            return;
        expectLanded(ask("PUT", "/api/uploads/" + id, finalPut + "Content-Length: 0\r\n"));
        if (QTest::currentTestFailed())
            return;
        // Killed, and started again: the answer stays.
        ::kill(static_cast<pid_t>(own.process.processId()), SIGKILL);
        QVERIFY(own.process.waitForFinished(5000));
        QVERIFY2(own.start(args), qPrintable(own.error));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
    // A PC that asks what it missed hears of it after the restarts too (the kill may have come between the
    // landing and telling the PC), once.
    const Aim aim(*this, own.port, token);
    const QJsonArray told = QJsonDocument::fromJson(ask("GET", "/api/pc/status?since=0", {}, {}, false).body)
                                .object().value(QStringLiteral("received")).toArray();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("notes.txt"));
    QCOMPARE(told.first().toObject().value(QStringLiteral("verified")).toBool(), true);
}

// The digest of a finished hash is asked for again (a retry of the final PUT while the first is still
// being flushed): the same digest, however often and from whichever thread, never a hash finished twice.
void TestServerPhone::finishedHashAnswersAgain()
{
    const QByteArray content(1 << 20, 'h');
    auto hash = std::make_shared<norva::server::RunningHash>();
    hash->sha.update(content.constData(), static_cast<std::size_t>(content.size()));
    const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    std::array<std::uint8_t, 32> fromThread{};
    std::thread other([&] { fromThread = hash->digest(); });
    const auto here = hash->digest();
    other.join();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(here.data()), 32), expected);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(fromThread.data()), 32), expected);
    QVERIFY(hash->finished());
}

// An upload that idled while something else took the disk's room resumes only when what it still owes
// fits beside the headroom: 507 before a byte is written, never a disk filled to nothing.
void TestServerPhone::resumedUploadChecksRoom()
{
    const SmallDisk small(scratch.filePath(QStringLiteral("small disk for resuming")), 48);
    QVERIFY(small.mounted);
    const QString &disk = small.path;
    ServerProcess own;
    QVERIFY2(own.start(serverArgs(disk)), qPrintable(own.error));
    const Aim aim(*this, own.port, token);
    const qint64 size = 24 * 1024 * 1024;
    const QByteArray id = startUpload("resumed.bin", size);
    QVERIFY(!id.isEmpty());
    QCOMPARE(ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: 0\r\n", QByteArray(1 << 20, 'r')).status, 200);
    // Another program fills the disk meanwhile: 20 MiB stay free, less than the upload still owes.
    QFile other(disk + QStringLiteral("/other program.bin"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    const qint64 toFill = QStorageInfo(disk).bytesAvailable() - 20 * 1024 * 1024;
    QVERIFY(other.write(QByteArray(toFill, 'o')) == toFill);
    other.close();
    const Answer resumed = ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: " + QByteArray::number(1 << 20) + "\r\n",
                               QByteArray(size - (1 << 20), 'r'));
    QCOMPARE(resumed.status, 507);
    QStorageInfo after(disk);
    QVERIFY2(after.bytesAvailable() >= 19 * 1024 * 1024, qPrintable(QString::number(after.bytesAvailable())));
    QCOMPARE(heldOffset(id), qint64(1 << 20)); // still resumable once there is room
}

// An Upload-Digest the PC cannot read is answered 400, and the upload stays: it is the phone's mistake,
// not a file that arrived damaged.
void TestServerPhone::malformedDigest_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("garbage") << QByteArray("sha-256=:not base64 at all!:");
    QTest::newRow("empty") << QByteArray("sha-256=::");
    QTest::newRow("unpadded") << QByteArray("sha-256=:") +
                                      QCryptographicHash::hash("x", QCryptographicHash::Sha256).toBase64(
                                          QByteArray::OmitTrailingEquals) +
                                      ":";
    QTest::newRow("hex") << QByteArray("sha-256=") + QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex();
    QTest::newRow("too short") << QByteArray("sha-256=:AAAA:");
}

void TestServerPhone::malformedDigest()
{
    QFETCH(QByteArray, value);
    const QByteArray content("the content");
    const QByteArray id = startUpload("digest " + QByteArray(QTest::currentDataTag()) + ".txt", content.size());
    QVERIFY(!id.isEmpty());
    const Answer refused = ask("PUT", "/api/uploads/" + id, bearer() + "Upload-Offset: 0\r\nUpload-Digest: " + value + "\r\n", content);
    QCOMPARE(refused.status, 400);
    QCOMPARE(heldOffset(id), qint64(0));
    const QByteArray good = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64();
    const Answer landed = ask("PUT", "/api/uploads/" + id,
                              bearer() + "Upload-Offset: 0\r\nUpload-Digest: sha-256=:" + good + ":\r\n", content);
    QCOMPARE(landed.status, 200);
    QCOMPARE(QJsonDocument::fromJson(landed.body).object().value(QStringLiteral("verified")).toBool(), true);
}

// Names that are one once made safe for an archive ("co:lon.txt" and "co_lon.txt"), or that differ only in
// case: each keeps a name of its own in the folder's ZIP, so unpacking it keeps every file.
void TestServerPhone::archiveNamesAreUnique()
{
    const QString folder = scratch.filePath(QStringLiteral("clashing names"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    // A drop that spans folders is offered as one folder.
    const QStringList names = {QStringLiteral("co:lon.txt"), QStringLiteral("co_lon.txt"), QStringLiteral("Case.txt"),
                               QStringLiteral("case.txt"), QStringLiteral("inner/kept.txt")};
    QByteArray paths;
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(name.toUtf8()) > 0);
        paths += (paths.isEmpty() ? "\"" : ",\"") + file.fileName().toUtf8() + "\"";
    }
    QCOMPARE(ask("POST", "/upload_files", "Content-Type: application/json\r\n", R"({"file_paths":[)" + paths + "]}", false).status,
             200);
    const QJsonObject listed = QJsonDocument::fromJson(ask("GET", "/api/files?groups=1", bearer()).body).object();
    QString group;
    for (const auto &entry : listed.value(QStringLiteral("groups")).toArray())
        if (entry.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("clashing names"))
            group = entry.toObject().value(QStringLiteral("id")).toString();
    QVERIFY2(!group.isEmpty(), QJsonDocument(listed).toJson().constData());
    const Answer zip = ask("GET", "/api/folders/" + group.toLatin1() + ".zip", bearer());
    QCOMPARE(zip.status, 200);
    QTemporaryDir unpacked;
    QFile archive(unpacked.filePath(QStringLiteral("folder.zip")));
    QVERIFY(archive.open(QIODevice::WriteOnly) && archive.write(zip.body) == zip.body.size());
    archive.close();
    QProcess unzip;
    unzip.setWorkingDirectory(unpacked.path());
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"), archive.fileName(), QStringLiteral("-d"),
                                          QStringLiteral("out")});
    QVERIFY(unzip.waitForFinished(20000));
    QCOMPARE(unzip.exitCode(), 0);
    QStringList contents;
    QDirIterator files(unpacked.filePath(QStringLiteral("out")), QDir::Files, QDirIterator::Subdirectories);
    QSet<QString> lowered;
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        contents << QString::fromUtf8(file.readAll());
        lowered << file.fileName().toLower();
    }
    contents.sort();
    QStringList expected = names;
    expected.sort();
    QCOMPARE(contents, expected);
    QCOMPARE(lowered.size(), names.size());
    QCOMPARE(ask("DELETE", "/delete-all", {}, {}, false).status, 200);
}
#endif

QTEST_GUILESS_MAIN(TestServerPhone)
#include "tst_server_phone.moc"
