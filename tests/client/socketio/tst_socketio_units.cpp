// Unit tests of the link's parts: the backoff, address parsing, the manual clock, and the manager against
// scripted in-process peers (a silent TCP listener, a WebSocket server that says exactly what a test wants).
#include "manual_scheduler.h"
#include "socketio/backoff.h"
#include "socketio/manager.h"
#include "socketio/scheduler.h"
#include "socketio/socket.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace norva::sio;
using namespace Qt::StringLiterals;

namespace {

// A WebSocket peer on 127.0.0.1 that records every text frame and sends what the test tells it to.
class ScriptedPeer : public QObject
{
public:
    // The server listens before the constructor returns, so url() already carries a real port and
    // connections can arrive as soon as the event loop runs.
    ScriptedPeer() : server(u"scripted"_s, QWebSocketServer::NonSecureMode)
    {
        // Port 0 lets the system pick a free port, so several peers, or parallel runs of this
        // test, do not collide.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            // One signal may stand for several queued connections, so the loop drains the queue
            // until nextPendingConnection() returns null.
            while (QWebSocket *socket = server.nextPendingConnection()) {
                client = socket;
                requestUrl = socket->requestUrl();
                ++connections;
                // Recording is hooked up before onConnection runs, and Qt calls slots in
                // connection order, so a frame is already in received when a handler added by the
                // test reacts to it.
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this](const QString &frame) { received.append(frame); });
                connect(socket, &QWebSocket::disconnected, this, [this] { ++disconnections; });
                // Runs last, with client, requestUrl and connections already updated. Set the
                // callback before the link opens, otherwise the first connection passes without
                // it.
                if (onConnection) {
                    onConnection(socket);
                }
            }
        });
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(server.serverPort()); }
    // Goes to the most recently accepted connection and dereferences client unchecked, so call it
    // while that connection still exists.
    void send(const QString &frame) { client->sendTextMessage(frame); }

    QWebSocketServer server;
    // A QPointer, because the server or Qt's parent-child cleanup may delete the socket while the
    // peer lives on; it then reads as null instead of dangling.
    QPointer<QWebSocket> client;
    QUrl requestUrl;
    int connections = 0;
    int disconnections = 0;
    QStringList received;
    std::function<void(QWebSocket *)> onConnection;
};

// Interval plus timeout is 45000 ms, well beyond the 20000 ms that attemptTimeout advances, so the
// heartbeat deadline cannot be what ends those attempts.
const QString openPacket =
    uR"(0{"sid":"engine-sid","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})"_s;

// The client side under test: a manager on a manual clock with one socket on the root namespace.
// The order of connect and disconnect events is kept in log. The registered handlers capture this,
// so an instance must stay where it was built.
struct Link
{
    // The default draw of 0.0 means no deviation, which makes the retry waits exactly 1000, 2000,
    // 4000 and so on. The parse result is dereferenced unchecked, so url has to be a valid
    // address.
    explicit Link(const QString &url, QList<double> randoms = {0.0})
        : scheduler(std::make_shared<ManualScheduler>()),
          manager(*Address::parse(url), options(scheduler, std::move(randoms)))
    {
        socket = manager.socket(u"/"_s);
        socket->on(u"connect"_s, [this](const QJsonArray &) { log.append(u"connect"_s); });
        socket->on(u"disconnect"_s,
                   [this](const QJsonArray &args) { log.append(u"disconnect:"_s + args.at(0).toString()); });
    }
    static ClientOptions options(std::shared_ptr<ManualScheduler> scheduler, QList<double> randoms)
    {
        ClientOptions options;
        // ScriptedPeer speaks nothing but WebSocket, so the link must not try another transport
        // first.
        options.transports = {u"websocket"_s};
        // Tests attach spies and handlers first and then call open() themselves, so no early
        // signal is missed.
        options.autoConnect = false;
        options.scheduler = std::move(scheduler);
        options.random = std::make_shared<SequenceRandom>(std::move(randoms));
        return options;
    }
    // Declared before manager because members are initialised in declaration order and the
    // manager's options take a copy of this pointer. Swapping the two would hand the manager an
    // uninitialised pointer.
    std::shared_ptr<ManualScheduler> scheduler;
    Manager manager;
    Socket *socket = nullptr;
    QStringList log;
};

} // namespace

// Qt Test runs the private slots one after another and calls a slot once per row of the table
// built by its _data namesake. The slots share no members, so each builds its own peer, link or
// scheduler.
class TestSocketIoUnits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backoffDelay_data();
    void backoffDelay();
    void backoffStaysWithinBounds();
    void backoffResets();
    void addressParse_data();
    void addressParse();
    void manualSchedulerOrder();
    void manualSchedulerCancelAndContext();
    void attemptTimeout_data();
    void attemptTimeout();
    void refusedHandshake_data();
    void refusedHandshake();
    void heartbeatDeadlineMovesWithEachPing();
    void bufferedEventsGoOutBeforeConnectHandlers();
    void eventsBeforeConnectReplyAreDeliveredFirst();
};

// The base is 1000 * 2^n, and the result is capped at 5000 after the deviation. For n = 2 and a
// draw of 0.31, the 3 is odd, so the step goes up: 4000 + 0.31 * 2000 = 4620. With 0.6 it goes
// down: 4000 - 1200 = 2800.
void TestSocketIoUnits::backoffDelay_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("random");
    QTest::addColumn<qint64>("expected");
    // The draw's first decimal picks the direction (even: down), the draw times half the base the amount.
    QTest::newRow("n0 no deviation") << 0 << 0.0 << qint64(1000);
    QTest::newRow("n0 up almost half") << 0 << 0.99 << qint64(1495);
    QTest::newRow("n0 down") << 0 << 0.4 << qint64(800);
    QTest::newRow("n0 up small") << 0 << 0.19 << qint64(1095);
    QTest::newRow("n0 down almost half") << 0 << 0.89 << qint64(555);
    QTest::newRow("n1 up") << 1 << 0.95 << qint64(2950);
    QTest::newRow("n1 down") << 1 << 0.8 << qint64(1200);
    QTest::newRow("n2 up") << 2 << 0.31 << qint64(4620);
    QTest::newRow("n2 down") << 2 << 0.6 << qint64(2800);
    // 4000 + 0.7 * 2000 = 5400, cut to 5000.
    QTest::newRow("n2 up past the cap") << 2 << 0.7 << qint64(5000);
    // Shows that the cap comes after the deviation: 8000 - 0.8 * 4000 = 4800. Capping the base
    // first would give 5000 - 2000 = 3000.
    QTest::newRow("n3 down below the cap") << 3 << 0.8 << qint64(4800);
    QTest::newRow("n3 no deviation is capped") << 3 << 0.0 << qint64(5000);
    // From n = 4 on, even the largest step down stays above the cap: 16000 - 6400 = 9600.
    QTest::newRow("n4 always the cap") << 4 << 0.8 << qint64(5000);
    // 2^3000 is beyond the range of a double, so the delay has to end at the cap rather than at a
    // garbage or negative integer.
    QTest::newRow("n3000 no overflow") << 3000 << 0.5 << qint64(5000);
}

void TestSocketIoUnits::backoffDelay()
{
    QFETCH(int, attempt);
    QFETCH(double, random);
    QFETCH(qint64, expected);
    Backoff backoff(1000, 5000, 0.5);
    // Calls made only to raise the attempt count to n; their delays are discarded, and the draw
    // under test comes from its own sequence.
    SequenceRandom skip({0.0});
    for (int i = 0; i < attempt; ++i) {
        backoff.duration(skip);
    }
    SequenceRandom draw({random});
    QCOMPARE(backoff.duration(draw), expected);
    QCOMPARE(backoff.attempts(), attempt + 1);
}

void TestSocketIoUnits::backoffStaysWithinBounds()
{
    for (int attempt = 0; attempt < 12; ++attempt) {
        // The uncapped base. From attempt 4 on, half of it is 8000 or more, so the lower check
        // below can pass only through delay == 5000.
        const double base = 1000.0 * std::pow(2.0, attempt);
        qint64 lowest = LLONG_MAX;
        qint64 highest = 0;
        for (int step = 0; step < 1000; ++step) {
            // duration() raises the attempt count, so each draw needs a fresh Backoff brought back
            // to the same attempt.
            Backoff backoff(1000, 5000, 0.5);
            SequenceRandom skip({0.0});
            for (int i = 0; i < attempt; ++i) {
                backoff.duration(skip);
            }
            // Covers the draws 0.000 to 0.999 in steps of a thousandth, so each first decimal, and
            // with it both directions, occurs 100 times.
            SequenceRandom draw({step / 1000.0});
            const qint64 delay = backoff.duration(draw);
            QVERIFY2(delay >= qint64(base / 2) || delay == 5000,
                     qPrintable(u"%1 at n=%2"_s.arg(delay).arg(attempt)));
            // The 1.5 factor matters for the first two attempts, with limits of 1500 and 3000;
            // from attempt 2 on, the cap of 5000 is the smaller bound.
            QVERIFY2(delay <= std::min(qint64(base * 1.5), qint64(5000)), qPrintable(u"%1"_s.arg(delay)));
            lowest = std::min(lowest, delay);
            highest = std::max(highest, delay);
        }
        if (attempt == 0) {
            // Both directions are used, nearly to half the base (one draw sets size and direction, so the
            // largest step down comes from draws in [0.8, 0.9)).
            QVERIFY(lowest <= 560);
            QVERIFY(highest >= 1490);
        }
    }
}

void TestSocketIoUnits::backoffResets()
{
    Backoff backoff(1000, 5000, 0.5);
    SequenceRandom none({0.0});
    QCOMPARE(backoff.duration(none), 1000);
    QCOMPARE(backoff.duration(none), 2000);
    QCOMPARE(backoff.duration(none), 4000);
    // Without the reset the next delay would be 8000 capped to 5000; afterwards the series starts
    // again at 1000.
    backoff.reset();
    QCOMPARE(backoff.attempts(), 0);
    QCOMPARE(backoff.duration(none), 1000);
}

// managerKey is scheme, host and explicit port, without path or query. engineUrl swaps http for ws
// and https for wss and has a fixed path, and the path of the input becomes the namespace in nsp.
void TestSocketIoUnits::addressParse_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("managerKey");
    QTest::addColumn<QString>("engineUrl");
    QTest::addColumn<QString>("nsp");
    const QString query = u"/socket.io/?EIO=4&transport=websocket"_s;
    QTest::newRow("app default") << u"http://127.0.0.1:8000"_s << true << u"http://127.0.0.1:8000"_s
                                 << (u"ws://127.0.0.1:8000"_s + query) << u"/"_s;
    QTest::newRow("trailing slash") << u"http://127.0.0.1:8000/"_s << true << u"http://127.0.0.1:8000"_s
                                    << (u"ws://127.0.0.1:8000"_s + query) << u"/"_s;
    QTest::newRow("default port") << u"http://localhost"_s << true << u"http://localhost:80"_s
                                  << (u"ws://localhost:80"_s + query) << u"/"_s;
    QTest::newRow("secure") << u"https://localhost"_s << true << u"https://localhost:443"_s
                            << (u"wss://localhost:443"_s + query) << u"/"_s;
    QTest::newRow("no scheme means https") << u"127.0.0.1:9000"_s << true << u"https://127.0.0.1:9000"_s
                                           << (u"wss://127.0.0.1:9000"_s + query) << u"/"_s;
    QTest::newRow("namespace, query dropped")
        << u"ws://127.0.0.1:8000/admin?token=x"_s << true << u"ws://127.0.0.1:8000"_s
        << (u"ws://127.0.0.1:8000"_s + query) << u"/admin"_s;
    QTest::newRow("ipv6") << u"http://[::1]:8000"_s << true << u"http://[::1]:8000"_s
                          << (u"ws://[::1]:8000"_s + query) << u"/"_s;
    // Rejected inputs: the expected columns stay empty because the test returns before reading
    // them.
    QTest::newRow("other scheme") << u"ftp://127.0.0.1:21"_s << false << QString() << QString() << QString();
    QTest::newRow("empty") << QString() << false << QString() << QString() << QString();
    QTest::newRow("no host") << u"http://"_s << false << QString() << QString() << QString();
}

void TestSocketIoUnits::addressParse()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    const std::optional<Address> address = Address::parse(url);
    QCOMPARE(address.has_value(), valid);
    // An empty optional must not be dereferenced, so rows for invalid addresses end here.
    if (!valid) {
        return;
    }
    // QTEST compares with the column of the given name in the current row, so these names must
    // match those declared in addressParse_data.
    QTEST(address->managerKey, "managerKey");
    QTEST(address->engineUrl.toString(QUrl::FullyEncoded), "engineUrl");
    QTEST(address->nsp, "nsp");
}

void TestSocketIoUnits::manualSchedulerOrder()
{
    ManualScheduler scheduler;
    QStringList fired;
    QList<qint64> firedAt;
    auto record = [&](const QString &name) {
        // name is captured by value because the callback runs long after the parameter of record
        // is gone; the rest are locals that outlive the scheduler's calls.
        return [&, name] {
            fired.append(name);
            firedAt.append(scheduler.now());
        };
    };
    scheduler.schedule(300, nullptr, record(u"c"_s));
    scheduler.schedule(100, nullptr, record(u"a"_s));
    scheduler.schedule(100, nullptr, record(u"b"_s));
    // A callback that schedules another one due within the same advance.
    scheduler.schedule(150, nullptr, [&] { scheduler.schedule(50, nullptr, record(u"chained"_s)); });
    scheduler.schedule(1000, nullptr, record(u"late"_s));
    // One advance runs a and b at 100 in the order they were scheduled, then the callback at 150,
    // whose new entry falls due at 200. c at 300 stays pending, one millisecond away.
    scheduler.advance(299);
    QCOMPARE(fired, (QStringList{u"a"_s, u"b"_s, u"chained"_s}));
    // During a callback now() is that entry's due time, not the end of the advance; this is why
    // the chained entry lands on 200 and not on 349.
    QCOMPARE(firedAt, (QList<qint64>{100, 100, 200}));
    QCOMPARE(scheduler.now(), 299);
    scheduler.advance(1);
    QCOMPARE(fired.last(), u"c"_s);
    QCOMPARE(scheduler.pending().size(), 1);
    // due is an absolute time on the manual clock, not the remaining wait, which would be 700
    // here.
    QCOMPARE(scheduler.pending().first().due, 1000);
    // Moves the clock straight to the next due time and runs what is due; with nothing pending it
    // returns false, as checked at the end.
    QVERIFY(scheduler.advanceToNext());
    QCOMPARE(fired.last(), u"late"_s);
    QCOMPARE(scheduler.now(), 1000);
    QVERIFY(!scheduler.advanceToNext());
}

void TestSocketIoUnits::manualSchedulerCancelAndContext()
{
    ManualScheduler scheduler;
    int fired = 0;
    const auto cancelled = scheduler.schedule(10, nullptr, [&] { ++fired; });
    auto *context = new QObject;
    scheduler.schedule(10, context, [&] { ++fired; });
    scheduler.cancel(cancelled);
    // Deleted before its entry falls due: the scheduler has to notice that the context is gone and
    // drop the callback.
    delete context;
    scheduler.advance(100);
    QCOMPARE(fired, 0);
    // Proves that the scheduler still fires after a cancelled and an orphaned entry, so the zero
    // above is not due to a stalled clock.
    scheduler.schedule(10, nullptr, [&] { ++fired; });
    scheduler.advance(10);
    QCOMPARE(fired, 1);
}

// Each row lets the peer get one stage further before it falls short, and all must end in the same
// timeout, measured from the start of the attempt.
void TestSocketIoUnits::attemptTimeout_data()
{
    QTest::addColumn<QString>("peer");
    QTest::newRow("tcp accepted, nothing said") << u"tcp"_s;
    QTest::newRow("websocket open, no handshake") << u"websocket"_s;
    QTest::newRow("handshake, namespace unanswered") << u"namespace"_s;
    QTest::newRow("namespace reply without sid") << u"nosid"_s;
}

void TestSocketIoUnits::attemptTimeout()
{
    QFETCH(QString, peer);
    QTcpServer tcp;
    QList<QPointer<QTcpSocket>> tcpClients;
    ScriptedPeer scripted;
    QString url = scripted.url();
    // A plain TCP server accepts the connection but does not answer the HTTP upgrade, so the
    // WebSocket itself stays unopened. The scripted peer is then left unused.
    if (peer == u"tcp"_s) {
        QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
        connect(&tcp, &QTcpServer::newConnection, this,
                [&] { tcpClients.append(tcp.nextPendingConnection()); });
        url = u"http://127.0.0.1:%1"_s.arg(tcp.serverPort());
    } else {
        scripted.onConnection = [&](QWebSocket *socket) {
            if (peer != u"websocket"_s) {
                socket->sendTextMessage(openPacket);
            }
            if (peer == u"nosid"_s) {
                connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &frame) {
                    // An answer to the namespace request that lacks a sid must not count as
                    // connected; the attempt has to run on into its timeout.
                    if (frame == u"40"_s) {
                        socket->sendTextMessage(u"40{}"_s);
                    }
                });
            }
        };
    }
    Link link(url);
    QSignalSpy failed(&link.manager, &Manager::attemptFailed);
    QSignalSpy scheduled(&link.manager, &Manager::reconnectScheduled);
    link.socket->open();

    // Let the peer reach the stage this row is about, on the real network, with the link's clock standing.
    if (peer == u"tcp"_s) {
        QTRY_COMPARE(tcpClients.size(), 1);
    } else if (peer == u"websocket"_s) {
        QTRY_COMPARE(scripted.connections, 1);
    } else {
        QTRY_COMPARE(scripted.received, QStringList{u"40"_s});
    }
    QTest::qWait(50); // anything the peer sent has arrived
    // The limit is 20000 ms: nothing may happen at 19999, and the next millisecond has to fail the
    // attempt.
    link.scheduler->advance(19999);
    QCOMPARE(failed.size(), 0);
    QVERIFY(!link.socket->isConnected());
    link.scheduler->advance(1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), u"timeout"_s);
    QCOMPARE(scheduled.size(), 1);
    QCOMPARE(scheduled.at(0).at(1).toLongLong(), 1000); // the first retry's wait, n = 0
    QVERIFY(link.log.isEmpty());                        // no connect, no disconnect

    // The abandoned connection is closed on the peer's side too.
    if (peer == u"tcp"_s) {
        // Either outcome proves the close: the server-side socket is already deleted and the
        // QPointer null, or it has left the connected state.
        QTRY_VERIFY(!tcpClients.first() || tcpClients.first()->state() != QAbstractSocket::ConnectedState);
    } else {
        QTRY_COMPARE(scripted.disconnections, 1);
    }

    // A timed-out attempt counts as failed: the wait after the next one doubles.
    link.scheduler->advance(1000);
    if (peer == u"tcp"_s) {
        QTRY_COMPARE(tcpClients.size(), 2);
    } else {
        QTRY_COMPARE(scripted.connections, 2);
    }
    QTest::qWait(50);
    // Ends the second attempt at its limit without reaching the following retry, which is 2000 ms
    // further on.
    link.scheduler->advance(20000);
    QCOMPARE(failed.size(), 2);
    QCOMPARE(scheduled.size(), 2);
    QCOMPARE(scheduled.at(1).at(1).toLongLong(), 2000);
}

// Here the peer's first frame is wrong. Some frames, such as the ping and the namespace message,
// are well formed and refused only because no open packet came before them.
void TestSocketIoUnits::refusedHandshake_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("reason");
    QTest::newRow("open, bad json") << u"0{"_s << u"parse error"_s;
    QTest::newRow("open without sid") << u"0{\"pingInterval\":1,\"pingTimeout\":1}"_s << u"parse error"_s;
    QTest::newRow("open, array") << u"0[]"_s << u"parse error"_s;
    QTest::newRow("open, pingInterval text")
        << u"0{\"sid\":\"x\",\"pingInterval\":\"1\",\"pingTimeout\":1}"_s << u"parse error"_s;
    QTest::newRow("ping before open") << u"2"_s << u"parse error"_s;
    QTest::newRow("message before open") << u"40{\"sid\":\"x\"}"_s << u"parse error"_s;
    QTest::newRow("unknown type") << u"9"_s << u"parse error"_s;
    QTest::newRow("empty frame") << QString() << u"parse error"_s;
    // The one row with another reason: a close packet is valid protocol and means that the peer
    // ended the connection.
    QTest::newRow("close packet") << u"1"_s << u"transport close"_s;
    // A marker that the test turns into a binary message; the text itself is not sent.
    QTest::newRow("binary") << u"<binary>"_s << u"parse error"_s;
}

void TestSocketIoUnits::refusedHandshake()
{
    QFETCH(QString, frame);
    QFETCH(QString, reason);
    ScriptedPeer peer;
    peer.onConnection = [frame](QWebSocket *socket) {
        if (frame == u"<binary>"_s) {
            // The length is given explicitly, so the byte array does not depend on finding a
            // terminator.
            socket->sendBinaryMessage(QByteArray("\x04\x01", 2));
        } else {
            socket->sendTextMessage(frame);
        }
    };
    Link link(peer.url());
    QSignalSpy failed(&link.manager, &Manager::attemptFailed);
    QSignalSpy scheduled(&link.manager, &Manager::reconnectScheduled);
    link.socket->open();
    // The link's clock has not moved, so this failure comes from the frame itself and not from the
    // attempt's timeout.
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), reason);
    QCOMPARE(scheduled.size(), 1);
    QVERIFY(link.log.isEmpty());
    QTRY_COMPARE(peer.disconnections, 1);
    // And it keeps trying.
    link.scheduler->advance(scheduled.at(0).at(1).toLongLong());
    QTRY_COMPARE(peer.connections, 2);
}

void TestSocketIoUnits::heartbeatDeadlineMovesWithEachPing()
{
    ScriptedPeer peer;
    peer.onConnection = [](QWebSocket *socket) {
        // The link may go without a ping for pingInterval + pingTimeout, here 1000 + 500 = 1500
        // ms.
        socket->sendTextMessage(uR"(0{"sid":"e","upgrades":[],"pingInterval":1000,"pingTimeout":500})"_s);
        connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &frame) {
            if (frame == u"40"_s) {
                socket->sendTextMessage(uR"(40{"sid":"nsp-sid"})"_s);
            }
        });
    };
    Link link(peer.url());
    link.socket->open();
    QTRY_VERIFY(link.socket->isConnected());
    // The socket's id is the sid of the namespace reply, not the "e" from the open packet.
    QCOMPARE(link.socket->id(), u"nsp-sid"_s);

    link.scheduler->advance(1499);
    QVERIFY(link.socket->isConnected());
    peer.send(u"2"_s);
    // Waiting for the pong shows that the ping has been handled before the clock moves on;
    // advancing earlier could hit the old deadline at 1500.
    QTRY_COMPARE(peer.received, (QStringList{u"40"_s, u"3"_s}));
    // The deadline now counts from this ping.
    link.scheduler->advance(1499);
    QVERIFY(link.socket->isConnected());
    // The ping arrived at 1499, so the new deadline is 2999: the clock stood at 2998 after the
    // last step and reaches it now.
    link.scheduler->advance(1);
    QVERIFY(!link.socket->isConnected());
    QCOMPARE(link.log, (QStringList{u"connect"_s, u"disconnect:ping timeout"_s}));
    QTRY_COMPARE(peer.disconnections, 1);
}

void TestSocketIoUnits::bufferedEventsGoOutBeforeConnectHandlers()
{
    ScriptedPeer peer;
    peer.onConnection = [](QWebSocket *socket) {
        socket->sendTextMessage(openPacket);
        connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &frame) {
            if (frame == u"40"_s) {
                socket->sendTextMessage(uR"(40{"sid":"nsp-sid"})"_s);
            }
        });
    };
    Link link(peer.url());
    // Emits from inside the connect handler. If handlers ran before the buffer was flushed,
    // "greeting" would overtake the two events emitted earlier.
    link.socket->on(u"connect"_s,
                    [&](const QJsonArray &) { link.socket->emitEvent(u"message"_s, {u"greeting"_s}); });
    link.socket->emitEvent(u"message"_s, {u"one"_s});
    link.socket->emitEvent(u"message"_s, {u"zwei ü"_s, 2});
    // Has to come before the call that logs. The test also fails if this exact warning does not
    // appear.
    QTest::ignoreMessage(QtWarningMsg, "not sent: \"disconnect\" is a reserved event name");
    link.socket->emitEvent(u"disconnect"_s, {}); // reserved: never sent
    QCOMPARE(link.socket->bufferedCount(), 2);
    link.socket->open();
    // Four frames: the namespace request, the two buffered events and the greeting.
    QTRY_COMPARE(peer.received.size(), 4);
    QCOMPARE(peer.received,
             (QStringList{u"40"_s, uR"(42["message","one"])"_s, uR"(42["message","zwei ü",2])"_s,
                          uR"(42["message","greeting"])"_s}));
    // The default namespace does not show up in the URL; it is requested by the "40" frame after
    // the open packet.
    QCOMPARE(peer.requestUrl.toString(QUrl::FullyEncoded),
             peer.url().replace(u"http"_s, u"ws"_s) + u"/socket.io/?EIO=4&transport=websocket"_s);
    QCOMPARE(link.socket->bufferedCount(), 0);
}

void TestSocketIoUnits::eventsBeforeConnectReplyAreDeliveredFirst()
{
    ScriptedPeer peer;
    peer.onConnection = [](QWebSocket *socket) {
        socket->sendTextMessage(openPacket);
        connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &frame) {
            if (frame == u"40"_s) {
                // The event is sent ahead of the namespace reply on the same connection, so the
                // link receives it while the socket is not yet connected.
                socket->sendTextMessage(uR"(42["message","early"])"_s);
                socket->sendTextMessage(uR"(40{"sid":"nsp-sid"})"_s);
            }
        });
    };
    Link link(peer.url());
    link.socket->on(u"message"_s, [&](const QJsonArray &args) { link.log.append(args.at(0).toString()); });
    link.socket->open();
    QTRY_VERIFY(link.socket->isConnected());
    // The early event must be neither dropped nor held back until after the connect handlers.
    QCOMPARE(link.log, (QStringList{u"early"_s, u"connect"_s}));
}

// Creates a QCoreApplication, which supplies the event loop that the sockets and the QTRY macros
// need, without requiring a display.
QTEST_GUILESS_MAIN(TestSocketIoUnits)
#include "tst_socketio_units.moc"
