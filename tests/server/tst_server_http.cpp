// server.exe's HTTP contract, driven through real HTTP against the real binary, plus the pieces that cannot
// be reached from this machine's loopback (the access rule for LAN peers) tested on their own.
#include "http_raw.h"
#include "server_process.h"
#include "fixture/registry_paths.h"

#include "server/net/access_rule.h"
#include "server/net/command_line.h"
#include "server/offered/file_registry.h"
#include "server/net/http_caching.h"
#include "server/page/phone_page.h"
#include "server/net/routes.h"
#include "server/net/server.h"
#include "server/net/socketio_hub.h"

#include <QtNetwork>
#include <QtTest>

#include <csignal>
#include <thread>

namespace {

// What one finished exchange left behind, copied out so that it outlives the QNetworkReply it came
// from. The status stays 0 when no HTTP answer arrived, which matches no status a test expects.
struct Reply
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray allow;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    // A body that is not JSON gives Undefined, which equals neither an array nor an object, so
    // comparing it with an expected value fails instead of passing as an empty container.
    QJsonValue json() const
    {
        QJsonParseError parseError;
        const auto doc = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return QJsonValue::Undefined;
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
};

// A server running in this process with short limits, for behaviour the real binary only shows slowly.
class InProcessServer
{
public:
    // The file routes are registered before listen(), so no connection can meet an empty route
    // table. The thread starts only when listen() succeeded; otherwise listenError holds the
    // reason and the test has to check it before it connects.
    explicit InProcessServer(norva::server::ServerOptions options) : server(options, routes, hub)
    {
        norva::server::addFileRoutes(routes, files);
        listenError = server.listen();
        if (!listenError)
            thread = std::thread([this] { server.run(); });
    }
    // stop() has to come before join(), because join() waits for run() to return. Destroying a
    // std::thread that is still joinable ends the whole program, so this must also happen when a
    // test leaves early through a failed QVERIFY. After a failed listen() no thread exists and
    // nothing is done.
    ~InProcessServer()
    {
        if (thread.joinable()) {
            server.stop();
            thread.join();
        }
    }
    // With options.port 0 this is the port the system picked, so it can be asked for only after a
    // successful listen().
    quint16 port() const { return server.port(); }

    // The order of these members matters: files, routes and hub are built before the server that
    // is given routes and hub, and are destroyed after it.
    norva::server::FileRegistry files;
    norva::server::Routes routes;
    norva::server::SocketIoHub hub;
    norva::server::Server server;
    std::optional<norva::server::Server::ListenError> listenError;
    std::thread thread;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the rows for the slot of the same name. Most tests share one server process, so a test that
// looks at the offered list sets it first with resetTo() instead of relying on what ran before.
// Tests that need other arguments, an exit code or a signal start a ServerProcess of their own.
class TestServerHttp : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase() and stopped in cleanupTestCase(). Its offered list lives on
    // from one test to the next.
    ServerProcess server;
    QNetworkAccessManager network;

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port).arg(path));
    }

    Reply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  const QByteArray &contentType = {})
    {
        return requestAt(server.port, method, path, body, contentType);
    }

    // Sends any method, with or without a body, and blocks until the reply is finished or 30
    // seconds have passed. The port is a parameter so that the same code reaches servers a test
    // starts for itself. Header pairs are sent as given, after the content type.
    Reply requestAt(quint16 port, const QByteArray &method, const QString &path, const QByteArray &body = {},
                    const QByteArray &contentType = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        if (!contentType.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        for (const auto &[name, value] : headers)
            req.setRawHeader(name, value);
        QNetworkReply *reply = network.sendCustomRequest(req, method, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that is already finished will not emit the signal again, so waiting for it would
        // use up the full 30 seconds. The spy is connected before this check, and wait() runs the
        // event loop that lets the request proceed.
        if (!reply->isFinished())
            finished.wait(30000);
        Reply result;
        // Without a status line the attribute is an invalid QVariant, and toInt() makes that 0. A
        // refused connection or a timeout therefore shows up as a wrong status in the caller.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.contentType = reply->rawHeader("Content-Type");
        result.allow = reply->rawHeader("Allow");
        result.error = reply->error();
        reply->deleteLater();
        return result;
    }

    QJsonArray offered()
    {
        const Reply reply = request("GET", QStringLiteral("/get_files"));
        return reply.json().toArray();
    }

    // Makes the shared server offer exactly these paths, in this order, by clearing the list and
    // then adding them in one request. With no paths it stops after the clearing. A QCOMPARE that
    // fails in here marks the test as failed but returns only from this helper, so the caller
    // still runs on.
    void resetTo(const QStringList &paths)
    {
        QCOMPARE(request("DELETE", QStringLiteral("/delete-all")).status, 200);
        if (paths.isEmpty())
            return;
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("file_paths"), QJsonArray::fromStringList(paths)}})
                .toJson(QJsonDocument::Compact);
        QCOMPARE(request("POST", QStringLiteral("/upload_files"), body, "application/json").status, 200);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void contract();
    void nonAsciiPathsRoundTrip();
    void badInput_data();
    void badInput();
    void bodyLimit();
    void repeatedKeyCountsLastTime();
    void oversizedHeaders_data();
    void oversizedHeaders();
    void keepAlive();
    void engineIoRefusals_data();
    void refusalsComeWhole_data();
    void refusalsComeWhole();
    void engineIoRefusals();
    void accessRule_data();
    void accessRule();
    void lanPeerIsRefused_data();
    void lanPeerIsRefused();
    void commandLine_data();
    void commandLine();
    void portInUse();
    void otherListenFailures_data();
    void otherListenFailures();
    void cleanExitOnSignal_data();
    void cleanExitOnSignal();
    void silentPeerIsDropped();
    void nativePathsAreServed_data();
    void nativePathsAreServed();
    void receivedNamesOnDisk_data();
    void receivedNamesOnDisk();
    void defaultFolders();
    void phonePageFiles_data();
    void phonePageFiles();
    void gzipNegotiation_data();
    void gzipNegotiation();
    void hostHeader_data();
    void hostHeader();
    void policyTakesOnlyTheParsedHost_data();
    void policyTakesOnlyTheParsedHost();

private:
    // One raw GET on a connection of its own, so no client library adds or undoes an encoding.
    QByteArray rawGet(const QByteArray &path, const QByteArray &extraHeaders = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port);
        if (!socket.waitForConnected(5000))
            return {};
        // extraHeaders is pasted in before the last header line, so it must consist of whole lines
        // that each end in \r\n. "Connection: close" matches the use of one connection for one
        // request.
        socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port) +
                     "\r\n" + extraHeaders + "Connection: close\r\n\r\n");
        const QList<QByteArray> responses = readResponses(socket, 1);
        // value(0) gives an empty array when no whole answer came, where operator[] on an empty
        // list would be undefined. Callers see that as a response without headers or body.
        return responses.value(0);
    }
    // One GET with exactly this Host header; a null one sends an HTTP/1.0 request without any.
    QByteArray getWithHost(const QByteArray &path, const QByteArray &host)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port);
        if (!socket.waitForConnected(5000))
            return {};
        // The test is isNull() and not isEmpty(), so an empty but non-null host would still send a
        // Host line. HTTP/1.1 requires a Host header; HTTP/1.0 is the version in which leaving it
        // out is valid.
        socket.write("GET " + path + (host.isNull() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\nHost: " + host + "\r\n") +
                     "Connection: close\r\n\r\n");
        const QList<QByteArray> responses = readResponses(socket, 1);
        return responses.value(0);
    }
    // The page's policy when its WebSocket may go to `webSocketSource` (none when empty).
    static QByteArray pagePolicy(const QByteArray &webSocketSource)
    {
        return "default-src 'self'; connect-src 'self'" + (webSocketSource.isEmpty() ? "" : " " + webSocketSource) +
               "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'"
               "; script-src 'self' 'wasm-unsafe-eval'";
    }
    // Looks only at the part before the first blank line, so text in the body cannot pass for a
    // header. Names are compared without regard to case and together with their colon, the first
    // match wins, and trimmed() also removes the \r that splitting at \n leaves. A header that is
    // absent gives an empty array, just as one with an empty value does.
    static QByteArray header(const QByteArray &response, const QByteArray &name)
    {
        for (const QByteArray &line : response.left(response.indexOf("\r\n\r\n")).split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }

    // An upload through the phones' routes (a program on this PC counts as paired); the answer to its PUT.
    Reply upload(quint16 port, const QString &name, const QByteArray &bytes)
    {
        // The size announced here is the number of bytes that the PUT below sends in one piece.
        const QByteArray start = QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                                           {QStringLiteral("size"), bytes.size()}})
                                     .toJson(QJsonDocument::Compact);
        const Reply created = requestAt(port, "POST", QStringLiteral("/api/uploads"), start, "application/json");
        // Anything but 201 means there is no id to send the bytes to. The refusal itself is
        // returned, so the caller's status check shows why the upload never began.
        if (created.status != 201)
            return created;
        const QString id = created.json()[QStringLiteral("id")].toString();
        // Offset 0 says that this body starts at the beginning of the file. As it carries all the
        // announced bytes, the answer to this one request is also the answer for the finished
        // upload.
        return requestAt(port, "PUT", QStringLiteral("/api/uploads/") + id, bytes, "application/octet-stream",
                         {{"Upload-Offset", "0"}});
    }
};

void TestServerHttp::initTestCase()
{
    // When initTestCase() fails, Qt Test runs none of the other test functions, so a server that
    // does not start gives one clear error instead of dozens.
    QVERIFY2(server.start(), qPrintable(server.error));
    // The URLs and raw sockets in this class aim at the loopback address, so a server listening
    // elsewhere has to be noticed here.
    QCOMPARE(server.host, QStringLiteral("127.0.0.1"));
}

void TestServerHttp::cleanupTestCase()
{
    server.stop();
}

// One client session from an empty list to an empty list. The steps build on each other: each
// expected count includes what the earlier requests added, so they cannot be reordered or taken
// out singly.
void TestServerHttp::contract()
{
    resetTo({});
    Reply reply = request("GET", QStringLiteral("/get_files"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QByteArray("application/json"));
    QCOMPARE(reply.json(), QJsonValue(QJsonArray()));

    // Paths are added in order, each once, across requests.
    reply = request("POST", QStringLiteral("/upload_files"),
                    R"({"file_paths":["C:/Users/me/b.txt","C:/Users/me/a.txt","C:/Users/me/b.txt"]})",
                    "application/json");
    QCOMPARE(reply.status, 200);
    // Three paths were sent, but b.txt came twice in the same request, so 2 were added.
    QCOMPARE(reply.json(),
             QJsonValue(QJsonObject{{QStringLiteral("added"), 2}, {QStringLiteral("total"), 2}}));
    // a.txt is known from the request before, so only c.txt counts: added 1, total 3. The same
    // request shows that an unknown key is ignored and that a charset parameter does not spoil the
    // content type.
    reply = request("POST", QStringLiteral("/upload_files"),
                    R"({"file_paths":["C:/Users/me/a.txt","C:/Users/me/c.txt"],"other":1})",
                    "application/json; charset=utf-8");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(),
             QJsonValue(QJsonObject{{QStringLiteral("added"), 1}, {QStringLiteral("total"), 3}}));
    // An empty list is valid input and is answered with counts, not with an error.
    reply = request("POST", QStringLiteral("/upload_files"), R"({"file_paths":[]})", "application/json");
    QCOMPARE(reply.json(),
             QJsonValue(QJsonObject{{QStringLiteral("added"), 0}, {QStringLiteral("total"), 3}}));
    // The order is that of first appearance. The repeated b.txt and a.txt neither moved nor came
    // up a second time.
    QCOMPARE(offered(), QJsonArray({QStringLiteral("C:/Users/me/b.txt"), QStringLiteral("C:/Users/me/a.txt"),
                                    QStringLiteral("C:/Users/me/c.txt")}));

    reply = request("DELETE", QStringLiteral("/delete-all"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QByteArray("application/json"));
    QCOMPARE(reply.json(), QJsonValue(QJsonObject{{QStringLiteral("total"), 0}}));
    QCOMPARE(offered(), QJsonArray());

    // A query string does not change the route.
    QCOMPARE(request("GET", QStringLiteral("/get_files?t=1")).status, 200);
}

void TestServerHttp::nonAsciiPathsRoundTrip()
{
    // Besides several scripts, the list holds characters outside the 16-bit range (the emoji),
    // which take two code units in a QString and four bytes in UTF-8, and a quote, a backslash and
    // a tab, which JSON must escape. All five paths differ, so the number added has to equal the
    // size of the list.
    const QStringList paths = {QStringLiteral("C:/Users/Jürgen/Bilder/Grüße.png"),
                               QStringLiteral("/home/李雷/文档/报告.pdf"), QStringLiteral("D:/😀/emoji 🎉.txt"),
                               QStringLiteral("E:/quote\"back\\slash/tab\tname"),
                               QStringLiteral("F:/mixed/Ωmega/ʕ•ᴥ•ʔ.bin")};
    resetTo({});
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("file_paths"), QJsonArray::fromStringList(paths)}})
            .toJson(QJsonDocument::Compact);
    const Reply upload = request("POST", QStringLiteral("/upload_files"), body, "application/json");
    QCOMPARE(upload.status, 200);
    QCOMPARE(upload.json()[QStringLiteral("added")].toInt(), paths.size());

    const Reply reply = request("GET", QStringLiteral("/get_files"));
    // Exact equality, order included: the server neither changes separators nor normalises
    // characters on the way.
    QCOMPARE(reply.json().toArray(), QJsonArray::fromStringList(paths));
    // The bytes on the wire are UTF-8, not \u escapes.
    QVERIFY(reply.body.contains(QStringLiteral("李雷").toUtf8()));
    QVERIFY(reply.body.contains(QStringLiteral("😀").toUtf8()));

    // Escaped input means the same text and is not added twice.
    const Reply again =
        request("POST", QStringLiteral("/upload_files"),
                R"({"file_paths":["C:/Users/J\u00fcrgen/Bilder/Gr\u00fc\u00dfe.png"]})", "application/json");
    QCOMPARE(again.json()[QStringLiteral("added")].toInt(), 0);
}

// Each row is a request that must be refused without changing anything. The rows with a wrong path
// or method mostly carry a good body, so that the route alone is the reason for the 404 or 405.
// The last column is the expected Allow header and is empty except for 405.
void TestServerHttp::badInput_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allow");

    const QString upload = QStringLiteral("/upload_files");
    const QByteArray json = "application/json";
    QTest::newRow("invalid JSON") << QByteArray("POST") << upload << json << QByteArray(R"({"file_paths":[)")
                                  << 400 << QByteArray();
    QTest::newRow("empty body") << QByteArray("POST") << upload << json << QByteArray() << 400
                                << QByteArray();
    QTest::newRow("not an object") << QByteArray("POST") << upload << json << QByteArray(R"(["/a"])") << 400
                                   << QByteArray();
    QTest::newRow("missing file_paths")
        << QByteArray("POST") << upload << json << QByteArray(R"({"paths":["/a"]})") << 400 << QByteArray();
    QTest::newRow("file_paths a text") << QByteArray("POST") << upload << json
                                       << QByteArray(R"({"file_paths":"/a"})") << 400 << QByteArray();
    QTest::newRow("file_paths an object")
        << QByteArray("POST") << upload << json << QByteArray(R"({"file_paths":{"0":"/a"}})") << 400
        << QByteArray();
    QTest::newRow("file_paths null") << QByteArray("POST") << upload << json
                                     << QByteArray(R"({"file_paths":null})") << 400 << QByteArray();
    // The good "/a" stands before the bad element. badInput() checks that the list is unchanged,
    // so this row and the two after it show that a list is taken whole or not at all.
    QTest::newRow("number element") << QByteArray("POST") << upload << json
                                    << QByteArray(R"({"file_paths":["/a",7]})") << 400 << QByteArray();
    QTest::newRow("null element") << QByteArray("POST") << upload << json
                                  << QByteArray(R"({"file_paths":["/a",null]})") << 400 << QByteArray();
    QTest::newRow("nested array element")
        << QByteArray("POST") << upload << json << QByteArray(R"({"file_paths":["/a",["/b"]]})") << 400
        << QByteArray();
    // \xC3 opens a two-byte UTF-8 sequence, but \x28 is a plain "(" and cannot continue it.
    QTest::newRow("invalid UTF-8") << QByteArray("POST") << upload << json
                                   << QByteArray("{\"file_paths\":[\"/a\xC3\x28\"]}") << 400 << QByteArray();
    // The explicit length is needed: 26 bytes of JSON, the NUL and 7 letters make 34. Without it
    // the QByteArray would end at the NUL and the row would send a valid body.
    QTest::newRow("NUL then garbage after the JSON")
        << QByteArray("POST") << upload << json << QByteArray(R"({"file_paths":["/nul-ok"]})" "\0garbage", 34)
        << 400 << QByteArray();
    // The first value alone would be accepted; the second one replaces it and is no array.
    // repeatedKeyCountsLastTime() has the opposite case, where the last value is the good one.
    QTest::newRow("a repeated key counts the last time: not an array")
        << QByteArray("POST") << upload << json << QByteArray(R"({"file_paths":["/a"],"file_paths":1})") << 400
        << QByteArray();
    QTest::newRow("trailing comma in the list")
        << QByteArray("POST") << upload << json << QByteArray(R"({"file_paths":["/a",]})") << 400 << QByteArray();
    // This is not a raw literal, so \t puts a real tab byte into the JSON string, where the
    // grammar allows only the escaped form. nonAsciiPathsRoundTrip() sends the escaped form and it
    // is accepted.
    QTest::newRow("unescaped control character")
        << QByteArray("POST") << upload << json << QByteArray("{\"file_paths\":[\"/a\tb\"]}") << 400 << QByteArray();
    QTest::newRow("trailing garbage") << QByteArray("POST") << upload << json
                                      << QByteArray(R"({"file_paths":["/a"]} x)") << 400 << QByteArray();
    // The body would be accepted as application/json, so the declared type alone decides, whatever
    // the bytes look like.
    QTest::newRow("text/plain") << QByteArray("POST") << upload << QByteArray("text/plain")
                                << QByteArray(R"({"file_paths":["/a"]})") << 415 << QByteArray();
    QTest::newRow("form encoded") << QByteArray("POST") << upload
                                  << QByteArray("application/x-www-form-urlencoded")
                                  << QByteArray("file_paths=/a") << 415 << QByteArray();
    QTest::newRow("unknown path") << QByteArray("GET") << QStringLiteral("/files") << QByteArray()
                                  << QByteArray() << 404 << QByteArray();
    QTest::newRow("unknown path with body") << QByteArray("POST") << QStringLiteral("/upload") << json
                                            << QByteArray(R"({"file_paths":["/a"]})") << 404 << QByteArray();
    QTest::newRow("path case matters") << QByteArray("GET") << QStringLiteral("/GET_FILES") << QByteArray()
                                       << QByteArray() << 404 << QByteArray();
    QTest::newRow("POST /get_files") << QByteArray("POST") << QStringLiteral("/get_files") << json
                                     << QByteArray(R"({"file_paths":["/a"]})") << 405 << QByteArray("GET");
    // This request has no content type either, and still the answer is 405 and not 415: the method
    // is judged before the body's type.
    QTest::newRow("GET /upload_files")
        << QByteArray("GET") << upload << QByteArray() << QByteArray() << 405 << QByteArray("POST");
    QTest::newRow("PUT /upload_files") << QByteArray("PUT") << upload << json
                                       << QByteArray(R"({"file_paths":["/a"]})") << 405 << QByteArray("POST");
    QTest::newRow("GET /delete-all") << QByteArray("GET") << QStringLiteral("/delete-all") << QByteArray()
                                     << QByteArray() << 405 << QByteArray("DELETE");
    QTest::newRow("POST /delete-all") << QByteArray("POST") << QStringLiteral("/delete-all") << json
                                      << QByteArray("{}") << 405 << QByteArray("DELETE");
}

void TestServerHttp::badInput()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);

    // Two entries make both kinds of damage visible: a refused upload that added something, and a
    // refused request to /delete-all that emptied the list.
    const QStringList before = {QStringLiteral("/keep/one"), QStringLiteral("/keep/two")};
    resetTo(before);

    const Reply reply = request(method, path, body, contentType);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.contentType, QByteArray("application/json"));
    // A refusal is a JSON object with a non-empty text under "error". A body that is no object
    // gives an empty QJsonObject here, and the next check fails with the body as its message.
    const QJsonObject error = reply.json().toObject();
    QVERIFY2(error.value(QStringLiteral("error")).isString(), reply.body.constData());
    QVERIFY(!error.value(QStringLiteral("error")).toString().isEmpty());
    // The rows for 400, 404 and 415 expect an empty value, so this also checks that Allow is sent
    // with 405 only.
    QCOMPARE(reply.allow, allow);

    // Nothing changed.
    QCOMPARE(offered(), QJsonArray::fromStringList(before));
}

void TestServerHttp::bodyLimit()
{
    // 67108864 bytes. The number has to agree with the server's own limit, because the test checks
    // the last accepted size and the first refused one.
    constexpr qsizetype limit = 64 * 1024 * 1024;
    resetTo({});

    // Exactly the limit is accepted: one long path, padded with JSON whitespace.
    const QByteArray head = R"({"file_paths":[")";
    const QByteArray tail = R"("]})";
    QByteArray body = head + QByteArray(1000, 'p') + tail;
    // The JSON so far is 16 + 1000 + 3 = 1019 bytes, so 67107845 spaces are added. Whitespace
    // after the closing brace is valid JSON, which lets the body grow to the limit with a single
    // path in it.
    body.append(QByteArray(limit - body.size(), ' '));
    QCOMPARE(body.size(), limit);
    Reply reply = request("POST", QStringLiteral("/upload_files"), body, "application/json");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json()[QStringLiteral("total")].toInt(), 1);

    // One byte more is refused, whether announced by Content-Length or really sent.
    body.append(' ');
    // With one more space the body is still valid JSON, so its size is the only possible reason
    // for a refusal.
    reply = request("POST", QStringLiteral("/upload_files"), body, "application/json");
    QCOMPARE(reply.status, 413);
    QVERIFY(reply.json()[QStringLiteral("error")].isString());

    // Announces 1000000000 bytes and sends only the first few. The rest never comes, so the
    // refusal has to be decided from the announced length and cannot wait for the body.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(raw.waitForConnected(5000));
    raw.write("POST /upload_files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "Content-Length: 1000000000\r\n\r\n{\"file_paths\":[");
    const auto responses = readResponses(raw, 1);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(statusOf(responses[0]), 413);
    // The announced body was not read, so whatever follows on this connection could not be told
    // apart from a next request. The connection has to end with the answer.
    QVERIFY(responses[0].contains("Connection: close"));

    // Chunked bodies are held to the same limit as they arrive.
    QTcpSocket chunked;
    chunked.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(chunked.waitForConnected(5000));
    chunked.write("POST /upload_files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n");
    const QByteArray chunk(1024 * 1024, ' ');
    // A chunk is preceded by its size in hexadecimal: 1048576 bytes are announced as "100000".
    const QByteArray chunkHead = QByteArray::number(chunk.size(), 16) + "\r\n";
    // 64 chunks reach the limit and the 65th passes it. The final zero-length chunk is never sent,
    // so the refusal must come while the body is still open. The loop ends early when the server
    // has already closed the connection.
    for (int i = 0; i < 65 && chunked.state() == QAbstractSocket::ConnectedState; ++i) {
        chunked.write(chunkHead + chunk + "\r\n");
        chunked.waitForBytesWritten(5000);
    }
    const auto chunkedResponses = readResponses(chunked, 1);
    QCOMPARE(chunkedResponses.size(), 1);
    QCOMPARE(statusOf(chunkedResponses[0]), 413);

    // Only the accepted body left a trace, its one path of 1000 letters. None of the three refused
    // ones added to the list.
    QCOMPARE(offered(), QJsonArray({QString(1000, QLatin1Char('p'))}));
}

void TestServerHttp::oversizedHeaders_data()
{
    QTest::addColumn<int>("headerBytes");
    QTest::addColumn<int>("status");
    // The count is only the padding value. The request line, the Host line, the padding header's
    // name and the line ends add 57 bytes, so the heads are 7057 and 8357 bytes long, on either
    // side of 8192.
    QTest::newRow("well below 8 KiB") << 7000 << 200;
    QTest::newRow("above 8 KiB") << 8300 << 431;
    // Here the limit is passed long before the head ends, and the client must still be able to
    // read the answer.
    QTest::newRow("far above") << 100000 << 431;
}

void TestServerHttp::oversizedHeaders()
{
    QFETCH(int, headerBytes);
    QFETCH(int, status);
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(raw.waitForConnected(5000));
    raw.write("GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + QByteArray(headerBytes, 'a') +
              "\r\n\r\n");
    const auto responses = readResponses(raw, 1);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(statusOf(responses[0]), status);
    // The row below the limit gets the file list, so only the refusal is expected to carry an
    // error object.
    if (status == 431)
        QVERIFY(responses[0].contains(R"({"error":)"));
}

void TestServerHttp::keepAlive()
{
    resetTo({QStringLiteral("/k")});
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(raw.waitForConnected(5000));

    // Three requests on one connection, the second written before the first answer was read; a refusal
    // without a body keeps the connection too.
    raw.write("GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The answers must come in the order of the requests, since nothing else tells a client which
    // is which.
    auto responses = readResponses(raw, 2);
    QCOMPARE(responses.size(), 2);
    QCOMPARE(statusOf(responses[0]), 200);
    QVERIFY(responses[0].endsWith(R"(["/k"])"));
    QCOMPARE(statusOf(responses[1]), 404);
    const QByteArray body = R"({"file_paths":["/k2"]})";
    // Content-Length has to be exact on a connection that stays open: a larger number leaves the
    // server waiting for more, and a smaller one turns the rest of the body into the start of the
    // next request.
    raw.write("POST /upload_files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
              QByteArray::number(body.size()) + "\r\n\r\n" + body);
    responses = readResponses(raw, 1);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(statusOf(responses[0]), 200);
    // Neither the 404 nor the request with a body ended the connection, so a fourth request can
    // follow on it.
    QVERIFY(raw.state() == QAbstractSocket::ConnectedState);

    // "Connection: close" ends it after the answer.
    raw.write("GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    responses = readResponses(raw, 1);
    QCOMPARE(responses.size(), 1);
    QVERIFY(responses[0].endsWith(R"(["/k","/k2"])"));
    // The close may reach this side a little after the answer, so the state is polled for up to 5
    // seconds instead of being read once.
    QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QAbstractSocket::UnconnectedState, 5000);
}

// The numbers and texts are Engine.IO's own error codes, which its clients know. No row is wrong
// in both version and transport, so the tests do not fix which of the two is checked first.
void TestServerHttp::engineIoRefusals_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("long-polling") << QStringLiteral("EIO=4&transport=polling") << 0
                                  << QStringLiteral("Transport unknown");
    QTest::newRow("no transport") << QStringLiteral("EIO=4") << 0 << QStringLiteral("Transport unknown");
    QTest::newRow("other transport") << QStringLiteral("EIO=4&transport=webtransport") << 0
                                     << QStringLiteral("Transport unknown");
    QTest::newRow("EIO 3") << QStringLiteral("EIO=3&transport=websocket") << 5
                           << QStringLiteral("Unsupported protocol version");
    QTest::newRow("no EIO") << QStringLiteral("transport=websocket") << 5
                            << QStringLiteral("Unsupported protocol version");
    // Both parameters are right here, but the request goes out as a plain GET without the Upgrade
    // headers, so no WebSocket can come of it.
    QTest::newRow("websocket without upgrade")
        << QStringLiteral("EIO=4&transport=websocket") << 3 << QStringLiteral("Bad request");
}

void TestServerHttp::engineIoRefusals()
{
    QFETCH(QString, query);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Reply reply = request("GET", QStringLiteral("/socket.io/?") + query);
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.contentType, QByteArray("application/json"));
    // The whole object is compared, so an additional key would fail. The shape is Engine.IO's code
    // and message, not the "error" text that badInput() expects of the other routes.
    QCOMPARE(reply.json(),
             QJsonValue(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}));
}

// Refusals the transport itself gives (a head it cannot read, a WebSocket upgrade it will not make) are
// answers like every other: whole, in JSON, whatever bytes follow the request.
void TestServerHttp::refusalsComeWhole_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("status");
    // After the Range line a \r is followed by "*" where \n belongs, so the head never ends
    // properly. What comes after it resembles a HEAD request, and answers to HEAD have no body;
    // the refusal must not lose its body over that.
    QTest::newRow("a broken head, followed by what looks like a HEAD request")
        << QByteArray("GET /get_files HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1-2\r\n\r*HEAD /get_files HTTP/1.1\r\n"
                      "Host: 127.0.0.1\r\n\r\n")
        << 400;
    // Ends without the blank line, so that each row can add its own headers and close the head
    // itself.
    const QByteArray upgrade = "GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Connection: Upgrade\r\nUpgrade: websocket\r\n";
    QTest::newRow("a WebSocket upgrade without its key")
        << upgrade + "Sec-WebSocket-Version: 13\r\n\r\n" << 400;
    // WebSocket connections use version 13. Another version is answered with 426, whereas a
    // missing key is a plain 400.
    QTest::newRow("a WebSocket upgrade of another version")
        << upgrade + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n" << 426;
}

void TestServerHttp::refusalsComeWhole()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, status);
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(raw.waitForConnected(5000));
    raw.write(sent);
    const auto responses = readResponses(raw, 1);
    // The list also stays empty when the answer is cut short, so this check has to come before
    // responses[0] is used.
    QCOMPARE(responses.size(), 1); // a body as long as announced
    QCOMPARE(statusOf(responses[0]), status);
    QVERIFY2(responses[0].contains("Content-Type: application/json"), responses[0].constData());
    // Even the upgrade rows, whose path belongs to Engine.IO, get the "error" shape and not the
    // code and message that engineIoRefusals() expects.
    const QJsonObject error = QJsonDocument::fromJson(bodyOf(responses[0])).object();
    QVERIFY2(!error.value(QStringLiteral("error")).toString().isEmpty(), responses[0].constData());
}

void TestServerHttp::accessRule_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("127.5.5.5") << QStringLiteral("127.5.5.5") << true;
    QTest::newRow("127.255.255.254") << QStringLiteral("127.255.255.254") << true;
    QTest::newRow("::1") << QStringLiteral("::1") << true;
    QTest::newRow("::ffff:127.0.0.1") << QStringLiteral("::ffff:127.0.0.1") << true;
    QTest::newRow("192.168.1.5") << QStringLiteral("192.168.1.5") << false;
    QTest::newRow("10.0.0.2") << QStringLiteral("10.0.0.2") << false;
    QTest::newRow("128.0.0.1") << QStringLiteral("128.0.0.1") << false;
    QTest::newRow("126.255.255.255") << QStringLiteral("126.255.255.255") << false;
    QTest::newRow("0.0.0.0") << QStringLiteral("0.0.0.0") << false;
    QTest::newRow("::") << QStringLiteral("::") << false;
    QTest::newRow("::ffff:192.168.1.5") << QStringLiteral("::ffff:192.168.1.5") << false;
    QTest::newRow("fe80::1") << QStringLiteral("fe80::1") << false;
    QTest::newRow("::2") << QStringLiteral("::2") << false;
    // Text that is no address counts as not loopback. That includes "localhost": the rule looks at
    // address text only and resolves no names.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("host name") << QStringLiteral("localhost") << false;
}

void TestServerHttp::accessRule()
{
    QFETCH(QString, address);
    QFETCH(bool, loopback);
    const std::string text = address.toStdString();
    QCOMPARE(norva::server::isLoopbackAddress(text), loopback);
    QCOMPARE(norva::server::isAllowed(norva::server::Access::LoopbackOnly, text), loopback);
    // Access::Anyone admits any text, even the empty one and the host name, for which the loopback
    // check says no.
    QVERIFY(norva::server::isAllowed(norva::server::Access::Anyone, text));
}

void TestServerHttp::lanPeerIsRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("status");
    // The same kind of peer in both spellings a server may see, plain IPv4 and IPv4 mapped into
    // IPv6.
    for (const QString &peer : {QStringLiteral("192.168.1.5"), QStringLiteral("::ffff:10.0.0.2")}) {
        QTest::addRow("GET /get_files from %s", qPrintable(peer))
            << QStringLiteral("GET") << QStringLiteral("/get_files") << peer << 403;
        QTest::addRow("POST /upload_files from %s", qPrintable(peer))
            << QStringLiteral("POST") << QStringLiteral("/upload_files") << peer << 403;
        QTest::addRow("DELETE /delete-all from %s", qPrintable(peer))
            << QStringLiteral("DELETE") << QStringLiteral("/delete-all") << peer << 403;
        // PUT is wrong for this path, and yet 403 is expected and not 405. Access is judged before
        // the method, so a peer that is turned away does not learn which method would work.
        QTest::addRow("wrong method from %s", qPrintable(peer))
            << QStringLiteral("PUT") << QStringLiteral("/delete-all") << peer << 403;
    }
    // 0 is no HTTP status. It marks the row in which admit() must hand out a route instead of a
    // refusal.
    QTest::newRow("loopback peer admitted")
        << QStringLiteral("DELETE") << QStringLiteral("/delete-all") << QStringLiteral("127.0.0.1") << 0;
}

void TestServerHttp::lanPeerIsRefused()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, peer);
    QFETCH(int, status);

    // The parts are put together by hand because the peer address is just a field of the request
    // here, while over a real socket it would be this machine's own. There is no server and no
    // network in this test.
    norva::server::FileRegistry files;
    files.add({"/offered"});
    norva::server::Routes routes;
    norva::server::addFileRoutes(routes, files);
    norva::server::HttpRequest head;
    head.method = method.toStdString();
    head.path = path.toStdString();
    // Set for all rows, so that a missing content type cannot be the reason why the upload row is
    // refused.
    head.contentType = "application/json";
    head.peer = peer.toStdString();
    const auto admission = routes.admit(head, 0);
    if (status == 0) {
        // An admission holds either a route or a refusal, never both and never neither; the two
        // branches check one half each.
        QVERIFY(admission.route);
        QVERIFY(!admission.refusal);
        return;
    }
    QVERIFY(!admission.route);
    QVERIFY(admission.refusal);
    QCOMPARE(admission.refusal->status, status);
    QVERIFY(QByteArray::fromStdString(admission.refusal->body).startsWith(R"({"error":)"));
    // Asking for admission must not touch the offered files, even for a request to delete them
    // all.
    QCOMPARE(registeredPaths(files), std::vector<std::string>{"/offered"});
}

// In the rows with ok set to false, host and port are only fillers. commandLine() returns before
// it would compare them.
void TestServerHttp::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("ok");
    QTest::newRow("no arguments: every interface, port 8000")
        << QStringList() << QStringLiteral("0.0.0.0") << 8000 << true;
    QTest::newRow("free port") << QStringList{QStringLiteral("--port"), QStringLiteral("0")}
                               << QStringLiteral("0.0.0.0") << 0 << true;
    QTest::newRow("host and port") << QStringList{QStringLiteral("--host"), QStringLiteral("::1"),
                                                  QStringLiteral("--port"), QStringLiteral("65535")}
                                   << QStringLiteral("::1") << 65535 << true;
    // 65535 above is the largest port. Cut to 16 bits, 65536 would become 0, which asks for any
    // free port, so it has to be refused and not shortened.
    QTest::newRow("port too big") << QStringList{QStringLiteral("--port"), QStringLiteral("65536")}
                                  << QString() << 0 << false;
    // The whole text must be a number. Reading up to the first letter would start the server on
    // port 80.
    QTest::newRow("port not a number")
        << QStringList{QStringLiteral("--port"), QStringLiteral("80x")} << QString() << 0 << false;
    QTest::newRow("missing value") << QStringList{QStringLiteral("--port")} << QString() << 0 << false;
    QTest::newRow("unknown flag") << QStringList{QStringLiteral("--verbose")} << QString() << 0 << false;
}

void TestServerHttp::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, ok);
    // Holds the arguments only, without the program's name in front.
    std::vector<std::string> argv;
    for (const auto &arg : args)
        argv.push_back(arg.toStdString());
    const auto line = norva::server::parseCommandLine(argv, norva::server::ServerOptions{});
    // An empty error text is the sign of success, so it has to agree with ok in both directions.
    QCOMPARE(line.error.empty(), ok);
    if (!ok)
        return;
    QCOMPARE(QString::fromStdString(line.options.host), host);
    QCOMPARE(int(line.options.port), port);
}

void TestServerHttp::portInUse()
{
    ServerProcess second;
    // Asks for the very address and port on which the shared server already listens, so start()
    // must report failure.
    QVERIFY(!second.start({QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                           QString::number(server.port)}));
    // waitForFinished() returns false for a process that has already ended, hence the look at its
    // state first.
    QVERIFY(second.process.state() == QProcess::NotRunning || second.process.waitForFinished(10000));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    // The exit code is read only after a normal exit was confirmed, because it means nothing after
    // a crash.
    QCOMPARE(second.process.exitCode(), 2);
    QCOMPARE(second.process.readAllStandardOutput(), QByteArray());
    // ServerProcess::start has already collected stderr into its error text.
    const QByteArray stderrText =
        (second.error.section(QStringLiteral("stderr: "), 1).toUtf8() + second.process.readAllStandardError())
            .trimmed();
    // trimmed() has removed the final line break, so no \n left means that the message is a single
    // line. section() gave what follows the first "stderr: " in the collected error, and what the
    // process wrote later was appended.
    QCOMPARE(stderrText.count('\n'), 0);
    QVERIFY2(stderrText.contains("in use") && stderrText.contains(QByteArray::number(server.port)),
             stderrText.constData());
    // The first server is unharmed.
    QCOMPARE(request("GET", QStringLiteral("/get_files")).status, 200);
}

// Only a port in use exits with 2 (the client tells that case apart); a bad address has its own code.
// As in a parsed document, the last "file_paths" decides, whatever came before it.
void TestServerHttp::repeatedKeyCountsLastTime()
{
    resetTo({});
    // A number and then an object with an array inside come before the good list. Neither may
    // cause a refusal, and the 2 in the nested array must not be taken for a path.
    const Reply reply = request("POST", QStringLiteral("/upload_files"),
                                R"({"file_paths":1,"file_paths":{"x":[2]},"file_paths":["/only"]})", "application/json");
    QCOMPARE(reply.status, 200);
    QCOMPARE(request("GET", QStringLiteral("/get_files")).json().toArray(), QJsonArray{QStringLiteral("/only")});
    // The first list has a bad element and is replaced by the second before it counts. So the
    // request succeeds, and "/a" from the dropped list must not appear in the result.
    const Reply replaced = request("POST", QStringLiteral("/upload_files"),
                                   R"({"file_paths":["/a",7],"file_paths":["/b"]})", "application/json");
    QCOMPARE(replaced.status, 200);
    // The extra parentheses keep the comma inside the braces from being read as a further argument
    // of the macro.
    QCOMPARE(request("GET", QStringLiteral("/get_files")).json().toArray(),
             (QJsonArray{QStringLiteral("/only"), QStringLiteral("/b")}));
}

void TestServerHttp::otherListenFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("not an address") << QStringLiteral("not-an-address") << 3 << QByteArray("invalid host");
    // A documentation address (RFC 5737) that no interface here has; binding to it sends nothing.
    QTest::newRow("an address this machine lacks") << QStringLiteral("192.0.2.7") << 3 << QByteArray("no such address");
}

void TestServerHttp::otherListenFailures()
{
    QFETCH(QString, host);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    ServerProcess failing;
    // Port 0 lets the system choose, so a port that happens to be taken cannot turn the expected
    // exit code 3 into a 2.
    QVERIFY(!failing.start({QStringLiteral("--host"), host, QStringLiteral("--port"), QStringLiteral("0")}));
    QVERIFY(failing.process.state() == QProcess::NotRunning || failing.process.waitForFinished(10000));
    // The same steps as in portInUse(): wait until the process is gone, then judge its code and
    // its one line on stderr.
    QCOMPARE(failing.process.exitCode(), exitCode);
    const QByteArray stderrText =
        (failing.error.section(QStringLiteral("stderr: "), 1).toUtf8() + failing.process.readAllStandardError())
            .trimmed();
    QCOMPARE(stderrText.count('\n'), 0);
    QVERIFY2(stderrText.contains(says), stderrText.constData());
}

void TestServerHttp::cleanExitOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestServerHttp::cleanExitOnSignal()
{
    QFETCH(int, signal);
    if (ServerProcess::underWine())
        QSKIP("wine: POSIX signals end the Windows program without its console-control handler running");
    ServerProcess own;
    QVERIFY2(own.start(), qPrintable(own.error));
    // An open keep-alive connection must not hold the exit up.
    QTcpSocket idle;
    // The connection is opened but no request is sent, so at the time of the signal the server has
    // a peer from which nothing will come.
    idle.connectToHost(QHostAddress::LocalHost, own.port);
    QVERIFY(idle.waitForConnected(5000));
    QCOMPARE(::kill(static_cast<pid_t>(own.process.processId()), signal), 0);
    QVERIFY(own.process.waitForFinished(5000));
    // A program that does not handle SIGTERM or SIGINT is killed by it, and QProcess reports that
    // as a crash. A normal exit with code 0 shows that the server caught the signal and ended by
    // itself.
    QCOMPARE(own.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(own.process.exitCode(), 0);
}

void TestServerHttp::silentPeerIsDropped()
{
    // Runs in this process because the time limit is set through ServerOptions. With 300 ms the
    // wait is short, and port 0 avoids a clash with the shared server.
    norva::server::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.ioTimeout = std::chrono::milliseconds(300);
    InProcessServer local(options);
    QVERIFY(!local.listenError);

    // A peer that sends half a request and then nothing is disconnected once the read times out.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, local.port());
    QVERIFY(slow.waitForConnected(5000));
    slow.write("GET /get_files HTTP/1.1\r\nHost:");
    QElapsedTimer timer;
    timer.start();
    // The signal is delivered while wait() runs the event loop, so a spy made after the write does
    // not miss it.
    QSignalSpy disconnected(&slow, &QTcpSocket::disconnected);
    QVERIFY(disconnected.wait(5000));
    // The lower bound shows that the time limit ended the connection and not an immediate refusal
    // of the unfinished head. It lies 50 ms under the limit, as the server's clock can start
    // before this timer does.
    QVERIFY(timer.elapsed() >= 250);

    // So is one that announces a body and never sends it.
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, local.port());
    QVERIFY(stalled.waitForConnected(5000));
    // The head is complete this time, and 1 of the 100 announced bytes follows. The wait for a
    // body must be limited just like the wait for a head.
    stalled.write("POST /upload_files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  "Content-Length: 100\r\n\r\n{");
    QSignalSpy stalledDisconnected(&stalled, &QTcpSocket::disconnected);
    QVERIFY(stalledDisconnected.wait(5000));
}

// Offered files named as the server's own system names them (under wine: a drive letter and backslashes),
// with spaces and non-ASCII characters on the way: listed by their name and served byte for byte.
void TestServerHttp::nativePathsAreServed_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("plain") << QStringLiteral("plain.txt");
    QTest::newRow("spaces and umlauts") << QStringLiteral("Grüße aus Köln/Bericht März.txt");
    QTest::newRow("other scripts and emoji") << QStringLiteral("报告/写真 😀.bin");
}

void TestServerHttp::nativePathsAreServed()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    const QString path = dir.filePath(relative);
    // Two of the rows have a folder in their relative path, and QFile creates no folders.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Both kinds of line end are included, and the row's own path in UTF-8, so that the content
    // differs from row to row.
    const QByteArray content = "line one\r\nline two\n" + relative.toUtf8();
    file.write(content);
    // Closing writes out what QFile still buffers; the size and date the server reads next are
    // then final.
    file.close();

    resetTo({ServerProcess::serverPath(path)});
    const QJsonArray listed = request("GET", QStringLiteral("/api/files")).json().toArray();
    QCOMPARE(listed.size(), 1);
    const QJsonObject entry = listed.first().toObject();
    // A phone is shown the last part of the path only, not the folders of the PC.
    QCOMPARE(entry.value(QStringLiteral("name")).toString(), QFileInfo(path).fileName());
    QCOMPARE(entry.value(QStringLiteral("size")).toInt(), content.size());
    // The phone shows the date the file was written: milliseconds since 1970, as the system keeps it.
    QCOMPARE(entry.value(QStringLiteral("modified")).toInteger(),
             QFileInfo(path).lastModified().toMSecsSinceEpoch());
    // The download names the file by the id from the list, so no path of the PC appears in the
    // URL.
    const Reply download =
        request("GET", QStringLiteral("/api/files/") + entry.value(QStringLiteral("id")).toString());
    QCOMPARE(download.status, 200);
    QCOMPARE(download.body, content); // CRLF and all: no text-mode translation on the way
    // The temporary folder goes away with this test, and the shared server would otherwise go on
    // offering a file that no longer exists.
    resetTo({});
}

// A phone's file name becomes a name the PC's file system takes, the same on every system: the names
// Windows keeps for devices get a prefix, characters it forbids become '_', and trailing dots go.
void TestServerHttp::receivedNamesOnDisk_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("stored");
    QTest::newRow("non-ASCII") << QStringLiteral("Grüße 😀 写真.jpg") << QStringLiteral("Grüße 😀 写真.jpg");
    // Windows takes CON.txt for the device as well, so an extension does not make the name usable.
    // The comparison ignores case, as the next rows show, while the letters keep the case they
    // were sent in.
    QTest::newRow("device name") << QStringLiteral("CON.txt") << QStringLiteral("_CON.txt");
    QTest::newRow("device name, no extension") << QStringLiteral("nul") << QStringLiteral("_nul");
    QTest::newRow("device name, other case") << QStringLiteral("Com1.log") << QStringLiteral("_Com1.log");
    // Windows also counts the superscript digits 1 to 3 after COM and LPT as device numbers.
    QTest::newRow("device name with a superscript") << QStringLiteral("com\u00B2.txt")
                                                    << QStringLiteral("_com\u00B2.txt");
    QTest::newRow("console device name") << QStringLiteral("CONOUT$") << QStringLiteral("_CONOUT$");
    // U+202E makes the text after it display from right to left, so this name would look like
    // photoexe.jpg on screen. With the control replaced by "_", the real ending .exe is visible.
    QTest::newRow("a direction control") << QStringLiteral("photo\u202Egpj.exe")
                                         << QStringLiteral("photo_gpj.exe");
    // Each forbidden character becomes one "_", so three of them give three.
    QTest::newRow("forbidden characters") << QStringLiteral("a:b?c*.txt") << QStringLiteral("a_b_c_.txt");
    // Dots and spaces are taken from the end until neither is left: here a dot, a space and
    // another dot.
    QTest::newRow("trailing dots and spaces") << QStringLiteral("notes.txt. .") << QStringLiteral("notes.txt");
    // Only the part after the last backslash is kept, also on systems where a backslash is an
    // ordinary character in a name.
    QTest::newRow("a Windows path") << QStringLiteral("C:\\Users\\me\\photo.png") << QStringLiteral("photo.png");
}

void TestServerHttp::receivedNamesOnDisk()
{
    QFETCH(QString, sent);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    // A received folder whose own name is not ASCII either.
    const QString received = dir.filePath(QStringLiteral("Empfangen – 受信"));
    // A server of its own, with both the received folder and the configuration inside the
    // temporary folder, so that nothing lands among the user's files. The received folder is not
    // created here; the server has to do that.
    ServerProcess own;
    QVERIFY2(own.start({QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                        QStringLiteral("0"), QStringLiteral("--received"), ServerProcess::serverPath(received),
                        QStringLiteral("--config"), ServerProcess::serverPath(dir.filePath(QStringLiteral("config")))}),
             qPrintable(own.error));
    const QByteArray bytes = "bytes of " + sent.toUtf8() + "\r\n";
    const Reply done = upload(own.port, sent, bytes);
    QCOMPARE(done.status, 200);
    // The answer to the upload gives the name as stored and not as sent, so the sender learns
    // about the change.
    QCOMPARE(done.json()[QStringLiteral("name")].toString(), stored);
    QFile landed(QDir(received).filePath(stored));
    QVERIFY2(landed.open(QIODevice::ReadOnly), qPrintable(landed.fileName()));
    QCOMPARE(landed.readAll(), bytes);
    // Exactly one file may remain, so neither a copy under the sent name nor a partial file may
    // lie beside it. QDir::Files leaves out hidden files.
    QCOMPARE(QDir(received).entryList(QDir::Files), QStringList{stored});
}

// Without folders on the command line the server uses the user's: on Windows USERPROFILE (the desktop) and
// APPDATA (the pairing token), elsewhere HOME and XDG_CONFIG_HOME. A profile folder with a non-ASCII name
// keeps it.
void TestServerHttp::defaultFolders()
{
    if (ServerProcess::underWine()) {
        // Wine sets USERPROFILE and APPDATA from its prefix whatever the environment says: the token goes
        // to the prefix's roaming folder (its user folder bears the name of the user running wine), and a
        // profile of the test's choosing cannot be set up.
        const QDir users(qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/drive_c/users"));
        // A token from an earlier run would satisfy the search below even if this server wrote
        // none, so old ones are removed first.
        for (const QString &user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QFile::remove(users.filePath(user + QStringLiteral("/AppData/Roaming/Norva/pairing-token")));
        ServerProcess own;
        QVERIFY2(own.start(), qPrintable(own.error));
        QStringList tokens;
        for (const QString &user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFile::exists(users.filePath(user + QStringLiteral("/AppData/Roaming/Norva/pairing-token"))))
                tokens << user;
        // The name of the user's folder is not known here, so all of them are searched, and the
        // token must be in exactly one.
        QCOMPARE(tokens.size(), 1);
        QSKIP("wine: USERPROFILE and APPDATA come from the wine prefix, so a non-ASCII profile cannot be set");
    }
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("Jürgen Øster"));
    const QString config = dir.filePath(QStringLiteral("Jürgen Øster/AppData/Roaming"));
    // Starts from the real environment, so that the server keeps the variables it needs to run,
    // and replaces only those that point to the user's folders.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (ServerProcess::underWine()) {
        environment.insert(QStringLiteral("USERPROFILE"), ServerProcess::serverPath(profile));
        environment.insert(QStringLiteral("APPDATA"), ServerProcess::serverPath(config));
    } else {
        environment.insert(QStringLiteral("HOME"), profile);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    }
    ServerProcess own;
    // QProcess reads the environment when the process starts, so it has to be set before start().
    own.process.setProcessEnvironment(environment);
    QVERIFY2(own.start(), qPrintable(own.error));
    const QString tokenFile =
        QDir(config).filePath(ServerProcess::underWine() ? QStringLiteral("Norva/pairing-token")
                                                         : QStringLiteral("norva/pairing-token"));
    // The token must exist as soon as the server is up, before any phone has asked for it. Its
    // folder is not made by this test.
    QVERIFY2(QFile::exists(tokenFile), qPrintable(tokenFile));
    QCOMPARE(upload(own.port, QStringLiteral("from the phone.txt"), "hello").status, 200);
    // No --received was given, so the upload must arrive in the default folder under the profile's
    // desktop.
    QFile landed(QDir(profile).filePath(QStringLiteral("Desktop/Norvadrop Received/from the phone.txt")));
    QVERIFY2(landed.open(QIODevice::ReadOnly), qPrintable(landed.fileName()));
    QCOMPARE(landed.readAll(), QByteArray("hello"));
}

// The phone page's files: the security headers on every one, the gzip copy only for a browser that takes it
// (and the same bytes once unpacked), and a cached copy revalidated by its ETag without a body.
void TestServerHttp::phonePageFiles_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("compressed");
    QTest::newRow("the page") << QByteArray("/") << QByteArray("text/html") << true;
    QTest::newRow("script") << QByteArray("/app.js") << QByteArray("text/javascript") << true;
    QTest::newRow("styles") << QByteArray("/style.css") << QByteArray("text/css") << true;
    QTest::newRow("socket.io client") << QByteArray("/vendor/socket.io.min.js") << QByteArray("text/javascript")
                                      << true;
    // WOFF2 is compressed by itself and a second packing would gain nothing, so this file is sent
    // as it is even to a client that accepts gzip.
    QTest::newRow("font: already compressed") << QByteArray("/fonts/poppins-400.woff2") << QByteArray("font/woff2")
                                              << false;
}

void TestServerHttp::phonePageFiles()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, type);
    QFETCH(bool, compressed);

    const QByteArray plain = rawGet(path);
    QCOMPARE(statusOf(plain), 200);
    // Only the beginning is compared, so a charset parameter may follow the type.
    QVERIFY2(header(plain, "Content-Type").startsWith(type), header(plain, "Content-Type").constData());
    QVERIFY(header(plain, "Content-Security-Policy").startsWith("default-src 'self'"));
    QCOMPARE(header(plain, "X-Content-Type-Options"), QByteArray("nosniff"));
    QVERIFY(header(plain, "Content-Encoding").isEmpty());
    // A lower bound that tells a real file from an empty or nearly empty one.
    QVERIFY(bodyOf(plain).size() > 100);

    const QByteArray gzipped = rawGet(path, "Accept-Encoding: gzip, deflate, br\r\n");
    QCOMPARE(statusOf(gzipped), 200);
    QCOMPARE(header(gzipped, "Content-Encoding"), compressed ? QByteArray("gzip") : QByteArray());
    if (compressed) {
        // Vary keeps a cache from handing the packed copy to a client that did not say it can
        // unpack it.
        QVERIFY(header(gzipped, "Vary").contains("Accept-Encoding"));
        QVERIFY(bodyOf(gzipped).size() < bodyOf(plain).size());
        QProcess gunzip;
        gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
        gunzip.write(bodyOf(gzipped));
        // Closing the input tells gzip that the data has ended; without it gzip would go on
        // waiting and the check below would time out.
        gunzip.closeWriteChannel();
        QVERIFY(gunzip.waitForFinished(10000));
        QCOMPARE(gunzip.readAllStandardOutput(), bodyOf(plain));
    }

    const QByteArray etag = header(plain, "ETag");
    QVERIFY(!etag.isEmpty());
    const QByteArray revalidated = rawGet(path, "If-None-Match: " + etag + "\r\n");
    QCOMPARE(statusOf(revalidated), 304);
    QCOMPARE(bodyOf(revalidated), QByteArray());
    // A tag that does not match must bring the full file again, so the 304 above was earned by the
    // tag and not by the mere presence of the header.
    QCOMPARE(statusOf(rawGet(path, "If-None-Match: \"stale\"\r\n")), 200);
}

void TestServerHttp::gzipNegotiation_data()
{
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("a browser's list") << QByteArray("gzip, deflate, br, zstd") << true;
    QTest::newRow("other codings only") << QByteArray("br, identity") << false;
    QTest::newRow("any") << QByteArray("*") << true;
    // A weight of 0 means "not acceptable", so this "*" rules gzip out instead of letting it in.
    QTest::newRow("any refused") << QByteArray("*;q=0") << false;
    // An entry that names gzip outweighs "*", even when "*" comes later and would allow it. The
    // next row is the reverse: gzip is named and "*" is refused. It also shows that the coding's
    // name is matched without regard to case.
    QTest::newRow("gzip refused, then any") << QByteArray("gzip;q=0, *") << false;
    QTest::newRow("any refused, gzip named") << QByteArray("*;q=0, GZIP") << true;
    // Any weight above 0 is enough; gzip need not be the client's favourite.
    QTest::newRow("gzip at a low weight") << QByteArray("gzip;q=0.1") << true;
}

void TestServerHttp::gzipNegotiation()
{
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(bool, gzip);
    QCOMPARE(norva::server::acceptsGzip(acceptEncoding.toStdString()), gzip);
}

// A Host is a name, an IPv4 literal or a bracketed IPv6 literal with an optional port, and names this
// machine; the page's WebSocket may go back to exactly that host and port.
void TestServerHttp::hostHeader_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("webSocketSource"); // in the page's policy when it is served

    // The port is known by now, because Qt Test calls this function only after initTestCase() has
    // run.
    const QByteArray port = QByteArray::number(server.port);
    // A null array makes getWithHost() leave the header out. Such a request is served, but the
    // policy then names no WebSocket source.
    QTest::newRow("no Host") << QByteArray() << 200 << QByteArray();
    QTest::newRow("localhost") << QByteArray("localhost") << 200 << QByteArray("ws://localhost");
    // The source repeats the host as the client wrote it, capitals included, and has a port only
    // where the Host had one.
    QTest::newRow("localhost in capitals, with the port")
        << "LOCALHOST:" + port << 200 << "ws://LOCALHOST:" + port;
    QTest::newRow("IPv4 loopback with the port") << "127.0.0.1:" + port << 200 << "ws://127.0.0.1:" + port;
    QTest::newRow("another IPv4 loopback") << QByteArray("127.0.0.2") << 200 << QByteArray("ws://127.0.0.2");
    QTest::newRow("IPv6 loopback with the port") << "[::1]:" + port << 200 << "ws://[::1]:" + port;
    // Recognised as ::1 and yet carried into the policy in its long form, so the comparison with
    // loopback does not rewrite the text.
    QTest::newRow("IPv6 loopback written out") << QByteArray("[0:0:0:0:0:0:0:1]") << 200
                                               << QByteArray("ws://[0:0:0:0:0:0:0:1]");
    QTest::newRow("IPv4-mapped loopback") << "[::ffff:127.0.0.1]:" + port << 200
                                          << "ws://[::ffff:127.0.0.1]:" + port;

    // A filler for the refused rows: hostHeader() compares the policy only when the page is
    // served.
    const QByteArray refused;
    // The text after "%" contains a semicolon and a directive. Copied into the policy, it would
    // end connect-src and add a script-src of its own. The rows after it show that any zone is
    // refused, even one that merely names an interface.
    QTest::newRow("a zone that carries a policy") << "[::1%;script-src *]:" + port << 403 << refused;
    QTest::newRow("a zone with quotes") << QByteArray("[::1%'unsafe-inline']") << 403 << refused;
    QTest::newRow("a zone naming an interface") << "[::1%lo]:" + port << 403 << refused;
    QTest::newRow("a zone as URLs escape it") << QByteArray("[::1%25lo]") << 403 << refused;
    QTest::newRow("an empty zone") << QByteArray("[::1%]") << 403 << refused;
    QTest::newRow("a quote after the port") << "127.0.0.1:" + port + "\"" << 403 << refused;
    QTest::newRow("a quote after the name") << QByteArray("localhost\"") << 403 << refused;
    QTest::newRow("a space inside") << QByteArray("localhost 'self'") << 403 << refused;
    QTest::newRow("a semicolon after the port") << "localhost:" + port + ";" << 403 << refused;
    QTest::newRow("an underscore in the name") << QByteArray("local_host") << 403 << refused;
    QTest::newRow("IPv4 in brackets") << QByteArray("[127.0.0.1]") << 403 << refused;
    // Some parsers read a leading zero as the mark of an octal number, so the same text could mean
    // different addresses. Only the plain decimal form is taken.
    QTest::newRow("IPv4 with a leading zero") << QByteArray("127.0.0.01") << 403 << refused;
    // Other software may expand this short form to 127.0.0.1. Here an IPv4 literal needs all four
    // parts.
    QTest::newRow("IPv4 cut short") << QByteArray("127.1") << 403 << refused;
    QTest::newRow("a port of six digits") << QByteArray("localhost:123456") << 403 << refused;
    QTest::newRow("a port with a sign") << QByteArray("localhost:+80") << 403 << refused;
    QTest::newRow("an empty port after brackets") << QByteArray("[::1]:") << 403 << refused;
    QTest::newRow("an unclosed bracket") << QByteArray("[::1") << 403 << refused;
    QTest::newRow("empty brackets") << QByteArray("[]") << 403 << refused;
}

void TestServerHttp::hostHeader()
{
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    QFETCH(QByteArray, webSocketSource);
    const QByteArray response = getWithHost("/", host);
    QCOMPARE(statusOf(response), status);
    // For a served page the entire policy must match, which also shows that nothing else from the
    // Host got into it. A refusal is checked for its JSON error text instead.
    if (status == 200)
        QCOMPARE(header(response, "Content-Security-Policy"), pagePolicy(webSocketSource));
    else
        QVERIFY2(QJsonDocument::fromJson(bodyOf(response)).object().value(QStringLiteral("error")).isString(),
                 response.constData());
}

// The policy is made from the parsed Host even where no guard stood before it: a Host that does not parse
// adds no WebSocket source, and nothing of it reaches the policy.
void TestServerHttp::policyTakesOnlyTheParsedHost_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("webSocketSource");
    QTest::newRow("name and port") << QByteArray("localhost:8000") << QByteArray("ws://localhost:8000");
    // fe80::1 is no loopback address and still gives a source, because this step looks only at the
    // form of the Host. Whether the host is admitted is a separate question.
    QTest::newRow("IPv6 literal") << QByteArray("[fe80::1]:8000") << QByteArray("ws://[fe80::1]:8000");
    QTest::newRow("a zone that carries a policy") << QByteArray("[::1%;script-src *]") << QByteArray();
    QTest::newRow("a name followed by a source") << QByteArray("localhost 'unsafe-inline'") << QByteArray();
    QTest::newRow("a port followed by a directive") << QByteArray("localhost:80;script-src *") << QByteArray();
}

void TestServerHttp::policyTakesOnlyTheParsedHost()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, webSocketSource);
    // The asset is looked up and served by direct calls, so the request does not pass through the
    // routes and the checks they make on the way.
    const auto *asset = norva::server::findPhoneAsset("/app.js");
    QVERIFY(asset);
    norva::server::HttpRequest request;
    request.method = "GET";
    request.path = "/app.js";
    request.peer = "127.0.0.1";
    // The header's name is given in lower case, which is how the request stores it for the
    // look-up.
    request.headers = {{"host", host.toStdString()}};
    // Stays empty if no such header is found. pagePolicy() never returns an empty text, so a
    // missing policy fails the comparison.
    QByteArray policy;
    for (const auto &[name, value] : norva::server::servePhoneAsset(*asset, request).headers)
        if (name == "Content-Security-Policy")
            policy = QByteArray::fromStdString(value);
    QCOMPARE(policy, pagePolicy(webSocketSource));
}

// A main() with a QCoreApplication and no GUI, so the tests run without a display. It supplies the
// event loop machinery that QSignalSpy::wait() and the network classes need.
QTEST_GUILESS_MAIN(TestServerHttp)
#include "tst_server_http.moc"
