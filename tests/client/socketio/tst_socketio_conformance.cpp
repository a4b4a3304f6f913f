// The link against the real npm socket.io@4 server (tests/conformance/client/reference_server.js). Where a
// test is about waits (backoff, time limits, heartbeats) the link runs on a ManualScheduler and the test
// moves its clock; the network itself is always real.
#include "manual_scheduler.h"
#include "reference_server.h"
#include "socketio/socketio.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace norva::sio;
using namespace Qt::StringLiterals;

namespace {

// The text that the "connect" handlers send, so its arrival at the server shows both that the
// namespace was accepted and that a handler ran. It is also spelled out in a raw frame in
// oneConnectionForManyConnects(); change both together.
const QString greeting = u"Client Connected"_s;

// A link of its own (not from io()'s process-wide registry), with handler pairs like the dashboard's: each
// pair logs, and its "connect" handler greets the server.
struct TestLink
{
    // With `manual`, the test and the link share one clock, and the link's waits end only when the
    // test advances it. Without it the link keeps its default scheduler and random source, and
    // `randoms` has no effect. `url` must be one that Address::parse() accepts, since the result
    // is dereferenced here.
    explicit TestLink(const QString &url, std::shared_ptr<ManualScheduler> manual = {},
                      QList<double> randoms = {0.0})
        : scheduler(std::move(manual)), manager(*Address::parse(url), options(scheduler, std::move(randoms))),
          socket(manager.socket(u"/"_s))
    {
    }
    static ClientOptions options(std::shared_ptr<ManualScheduler> scheduler, QList<double> randoms)
    {
        ClientOptions options;
        options.transports = {u"websocket"_s};
        // Nothing connects before open(), so a test can add handlers and emit events first.
        options.autoConnect = false;
        if (scheduler) {
            options.scheduler = std::move(scheduler);
            options.random = std::make_shared<SequenceRandom>(std::move(randoms));
        }
        return options;
    }
    void addHandlerPair()
    {
        // Copied into both handlers, because `pairs` moves on with the next call.
        const int pair = ++pairs;
        socket->on(u"connect"_s, [this, pair](const QJsonArray &args) {
            // Logs the pair and the number of arguments: "connect 1 0" is pair 1 called with none.
            // The disconnect handler logs the reason instead, as in "disconnect 1 transport
            // close".
            log.append(u"connect %1 %2"_s.arg(pair).arg(args.size()));
            socket->emitEvent(u"message"_s, {greeting});
        });
        socket->on(u"disconnect"_s, [this, pair](const QJsonArray &args) {
            log.append(u"disconnect %1 %2"_s.arg(pair).arg(args.at(0).toString()));
        });
    }
    QStringList entries(const QString &prefix) const
    {
        // Anchored at the start, because "connect" would otherwise also match the "disconnect"
        // entries.
        return log.filter(QRegularExpression(u"^"_s + prefix));
    }

    // Declared before the manager, whose initialiser reads it; the socket comes last because the
    // manager hands it out.
    std::shared_ptr<ManualScheduler> scheduler;
    Manager manager;
    Socket *socket;
    int pairs = 0;
    QStringList log;
};

// Flattens events to "name:first argument", such as "message:first", so that order and content can
// be compared as one list. Every event passed in needs at least one argument.
QStringList eventArgs(const QList<ReferenceServer::Event> &events)
{
    QStringList result;
    for (const auto &event : events) {
        result.append(event.name + u':' + event.args.at(0).toString());
    }
    return result;
}

// Links from io() outlive a test: this one is closed at the end of the test, so it neither calls handlers
// that captured the test's locals nor knocks on ports that later tests' servers may get.
struct RegistryLinkCloser
{
    // The handlers go before close(), so closing cannot call them. Locals are destroyed in reverse
    // order, so a closer has to be declared after whatever the handlers capture. The pointer is
    // still null when a test fails before its first lookup.
    ~RegistryLinkCloser()
    {
        if (socket) {
            socket->off(u"connect"_s);
            socket->off(u"disconnect"_s);
            socket->close();
        }
    }
    Socket *socket = nullptr;
};

} // namespace

// Qt Test runs each private slot as a test, once per row where a matching _data() slot exists.
// Each test starts its own server, so reports and ports are not shared. A server command returns
// when the server has carried it out, which can be before the link has received the result; the
// client side is therefore polled with QTRY_ macros.
class TestSocketIoConformance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ioReturnsTheSameSocket_data();
    void ioReturnsTheSameSocket();
    void oneConnectionForManyConnects();
    void handlersRunInOrderAndOnceRunsOnce();
    void offDropsEveryHandler();
    void bufferedEmitsArriveInOrderBeforeGreetings_data();
    void bufferedEmitsArriveInOrderBeforeGreetings();
    void killedServerBacksOffAndComesBack();
    void killedServerFirstRetryInRealTime();
    void serverEndsNamespace();
    void serverRefusesNamespace();
    void quietLinkSurvivesHeartbeats();
    void heartbeatDeadlineFromHandshake();
    void heartbeatLostInRealTime_data();
    void heartbeatLostInRealTime();
    void malformedFramesFromServer_data();
    void malformedFramesFromServer();
    void eventsCarryTextBothWays();
    void reservedNamesAreNotSent();
};

void TestSocketIoConformance::ioReturnsTheSameSocket_data()
{
    QTest::addColumn<QString>("otherUrl"); // %1 is the server's port, %2 another one
    QTest::addColumn<bool>("same");
    QTest::newRow("same address") << u"http://127.0.0.1:%1"_s << true;
    QTest::newRow("trailing slash") << u"http://127.0.0.1:%1/"_s << true;
    QTest::newRow("other port") << u"http://127.0.0.1:%2"_s << false;
    // Names are compared as written, not resolved: localhost gives another socket even where it
    // leads to the same server.
    QTest::newRow("other host name") << u"http://localhost:%1"_s << false;
    QTest::newRow("other scheme") << u"ws://127.0.0.1:%1"_s << false;
}

void TestSocketIoConformance::ioReturnsTheSameSocket()
{
    QFETCH(QString, otherUrl);
    QFETCH(bool, same);
    ReferenceServer server;
    QVERIFY(server.start());
    ClientOptions options;
    options.transports = {u"websocket"_s};
    options.autoConnect = false;
    Socket *first = io(server.url(), options);
    QVERIFY(first);
    // Any valid port but the server's will do. 65535 has no successor in range, so the neighbour
    // below is taken instead.
    const int otherPort = server.port() == 65535 ? 65534 : server.port() + 1;
    Socket *second = io(QString(otherUrl)
                            .replace(u"%1"_s, QString::number(server.port()))
                            .replace(u"%2"_s, QString::number(otherPort)),
                        options);
    QVERIFY(second);
    QCOMPARE(second == first, same);
    // Asked again after the lookup of `otherUrl`, the first address must still lead to the first
    // manager.
    QCOMPARE(io(server.url(), options)->manager(), first->manager());
    // autoConnect off: nothing connects until asked.
    QTest::qWait(100);
    QCOMPARE(server.count(u"engine"_s), 0);
}

void TestSocketIoConformance::oneConnectionForManyConnects()
{
    ReferenceServer server;
    QVERIFY(server.start());
    ClientOptions options;
    options.transports = {u"websocket"_s};
    options.autoConnect = false;
    QStringList log;
    // What the dashboard does on every start: look the link up, ask it to connect, add a handler pair.
    constexpr int calls = 3;
    Socket *socket = nullptr;
    RegistryLinkCloser closer;
    for (int call = 1; call <= calls; ++call) {
        Socket *found = io(server.url(), options);
        QVERIFY(found);
        QVERIFY(!socket || found == socket);
        // Handed to the closer at once, since a failing QVERIFY returns from the function and the
        // link must be closed then too.
        socket = closer.socket = found;
        // The connection needs the event loop, which this loop does not run, so the handlers added
        // after open() are still in time for it.
        socket->open();
        socket->on(u"connect"_s, [socket, &log, call](const QJsonArray &) {
            log.append(u"connect %1 %2"_s.arg(call).arg(socket->id()));
            socket->emitEvent(u"message"_s, {greeting});
        });
        socket->on(u"disconnect"_s, [&log](const QJsonArray &) { log.append(u"disconnect"_s); });
    }
    QVERIFY(server.waitForEvents(u"message"_s, calls));
    const auto connect = server.waitFor(u"connect"_s);
    QVERIFY(connect);
    QTRY_COMPARE(log.size(), calls);
    const QString sid = connect->value(u"sid"_s).toString();
    QCOMPARE(log, (QStringList{u"connect 1 "_s + sid, u"connect 2 "_s + sid, u"connect 3 "_s + sid}));
    QCOMPARE(socket->id(), sid);
    // Two layers, two ids: the socket carries the namespace's sid, and the manager the Engine.IO
    // connection's.
    QVERIFY(socket->id() != connect->value(u"engineSid"_s).toString());
    QCOMPARE(socket->manager()->engineSid(), connect->value(u"engineSid"_s).toString());

    QTest::qWait(200); // a second connection, were there one, would show up now
    QCOMPARE(server.count(u"engine"_s), 1);
    QCOMPARE(server.count(u"connect"_s), 1);
    QCOMPARE(server.reports(u"engine"_s).first().value(u"url"_s).toString(),
             u"/socket.io/?EIO=4&transport=websocket"_s);
    const auto events = server.events();
    QCOMPARE(events.size(), calls);
    for (const auto &event : events) {
        QCOMPARE(event.name, u"message"_s);
        QCOMPARE(event.args, QJsonArray{greeting});
        QCOMPARE(event.sid, sid);
    }
    // The frames: one namespace request without payload, then the greetings.
    QStringList frames;
    for (const QJsonObject &frame : server.reports(u"frame"_s)) {
        frames.append(frame.value(u"frame"_s).toString());
    }
    const QString greetingFrame = uR"(42["message","Client Connected"])"_s;
    // In "40" and "42" the 4 is Engine.IO's message type and the second digit Socket.IO's own
    // type: 0 asks for the namespace, 2 is an event. Three open() calls must still lead to a
    // single "40".
    QCOMPARE(frames, (QStringList{u"40"_s, greetingFrame, greetingFrame, greetingFrame}));
}

void TestSocketIoConformance::handlersRunInOrderAndOnceRunsOnce()
{
    ReferenceServer server;
    QVERIFY(server.start());
    TestLink link(server.url());
    QStringList log;
    // Makes a handler that logs its own name with the event's first argument. The name is copied
    // into it because the temporary passed in is gone by the time the handler runs.
    auto record = [&log](const QString &name) {
        return [&log, name](const QJsonArray &args) { log.append(name + u':' + args.at(0).toString()); };
    };
    link.socket->on(u"message"_s, record(u"a"_s));
    link.socket->once(u"message"_s, record(u"once"_s));
    link.socket->on(u"message"_s, record(u"b"_s));
    link.socket->on(u"message"_s, record(u"c"_s));
    link.socket->open();
    QTRY_VERIFY(link.socket->isConnected());
    QVERIFY(server.emitToClients(u"message"_s, {u"1"_s}));
    QTRY_COMPARE(log.size(), 4);
    QVERIFY(server.emitToClients(u"message"_s, {u"2"_s}));
    // Three more entries, not four: the once() handler ran for the first event, in its place
    // between a and b, and was then removed.
    QTRY_COMPARE(log.size(), 7);
    QCOMPARE(log, (QStringList{u"a:1"_s, u"once:1"_s, u"b:1"_s, u"c:1"_s, u"a:2"_s, u"b:2"_s, u"c:2"_s}));
}

void TestSocketIoConformance::offDropsEveryHandler()
{
    ReferenceServer server;
    QVERIFY(server.start());
    TestLink link(server.url());
    QStringList log;
    link.socket->on(u"message"_s, [&](const QJsonArray &) { log.append(u"on"_s); });
    link.socket->once(u"message"_s, [&](const QJsonArray &) { log.append(u"once"_s); });
    link.socket->on(u"other"_s, [&](const QJsonArray &) { log.append(u"other"_s); });
    // Drops the on() and once() handlers of this one name. The handler for "other" stays, and one
    // added for "message" afterwards works as usual.
    link.socket->off(u"message"_s);
    link.socket->on(u"message"_s, [&](const QJsonArray &) { log.append(u"after off"_s); });
    link.socket->open();
    QTRY_VERIFY(link.socket->isConnected());
    QVERIFY(server.emitToClients(u"message"_s, {u"x"_s}));
    QVERIFY(server.emitToClients(u"other"_s, {u"y"_s}));
    // "other" was sent last, and events arrive in order, so when it is logged a surviving
    // "message" handler would have logged as well.
    QTRY_COMPARE(log.size(), 2);
    QCOMPARE(log, (QStringList{u"after off"_s, u"other"_s}));
}

void TestSocketIoConformance::bufferedEmitsArriveInOrderBeforeGreetings_data()
{
    QTest::addColumn<int>("failedAttempts");
    QTest::newRow("first connection") << 0;
    QTest::newRow("after three failed attempts") << 3;
}

void TestSocketIoConformance::bufferedEmitsArriveInOrderBeforeGreetings()
{
    QFETCH(int, failedAttempts);
    ReferenceServer server;
    QVERIFY(server.start());
    if (failedAttempts > 0) {
        server.kill(); // its port stays ours to listen on again
    }
    TestLink link(server.url(), std::make_shared<ManualScheduler>());
    link.addHandlerPair();
    link.addHandlerPair();
    QSignalSpy failed(&link.manager, &Manager::attemptFailed);
    // Emitted before open(), so the link has to hold these back until the namespace is accepted.
    for (const QString &text : {u"first"_s, u"second"_s, u"third"_s}) {
        link.socket->emitEvent(u"message"_s, {text});
    }
    link.socket->open();
    // With 3 failed attempts, the first two failures are each followed by the next attempt once
    // the clock moves. After the third, the server is restarted before the clock moves, so the
    // fourth attempt finds it. With 0 the loop is skipped and the first attempt succeeds.
    for (int attempt = 1; attempt <= failedAttempts; ++attempt) {
        QTRY_COMPARE(failed.size(), attempt);
        if (attempt == failedAttempts) {
            QVERIFY(server.restart());
        }
        QVERIFY(link.scheduler->advanceToNext()); // the wait before the next attempt
    }
    // Three buffered events and one greeting from each of the two handler pairs.
    QVERIFY(server.waitForEvents(u"message"_s, 5));
    QCOMPARE(eventArgs(server.events()),
             (QStringList{u"message:first"_s, u"message:second"_s, u"message:third"_s,
                          u"message:"_s + greeting, u"message:"_s + greeting}));
    // The refused attempts reached no server, so only the successful one is reported.
    QCOMPARE(server.count(u"engine"_s), 1);
    QCOMPARE(link.log, (QStringList{u"connect 1 0"_s, u"connect 2 0"_s}));
    QCOMPARE(link.socket->bufferedCount(), 0);
}

void TestSocketIoConformance::killedServerBacksOffAndComesBack()
{
    ReferenceServer server;
    QVERIFY(server.start());
    // Draws for n = 0..3 (n = 4 needs none: every value is above the cap), then one after the reset.
    TestLink link(server.url(), std::make_shared<ManualScheduler>(), {0.0, 0.95, 0.31, 0.5, 0.4});
    link.addHandlerPair();
    link.addHandlerPair();
    QSignalSpy scheduled(&link.manager, &Manager::reconnectScheduled);
    QSignalSpy failed(&link.manager, &Manager::attemptFailed);
    link.socket->open();
    QVERIFY(server.waitForEvents(u"message"_s, 2));

    server.kill();
    QTRY_COMPARE(link.entries(u"disconnect"_s),
                 (QStringList{u"disconnect 1 transport close"_s, u"disconnect 2 transport close"_s}));
    QVERIFY(!link.socket->isConnected());
    QVERIFY(link.socket->id().isEmpty());

    // A connect request while a reconnection is pending is absorbed by it.
    QSignalSpy attempts(&link.manager, &Manager::attemptStarted);
    const auto pendingBefore = link.scheduler->pending();
    link.socket->open();
    link.socket->open();
    QCOMPARE(attempts.size(), 0);
    QCOMPARE(link.scheduler->pending().size(), 1);
    // The same id, not merely the same number of timers: ManualScheduler gives each timer a new
    // id, so the wait was neither cancelled nor started afresh.
    QCOMPARE(link.scheduler->pending().first().id, pendingBefore.first().id);

    // 1000 · 2ⁿ moved by the draw, capped at 5000: 1000, 2000 + 950, 4000 + 620, 8000 + 4000 → 5000, 5000.
    const QList<qint64> expected{1000, 2950, 4620, 5000, 5000};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Checked without polling: the next wait must already be scheduled when the disconnect or
        // the failed attempt becomes visible.
        QCOMPARE(scheduled.size(), i + 1);
        // The size of a draw sets the distance and its first decimal the direction. 0.95 adds 0.95
        // · 0.5 · 2000 = 950 because 9 is odd; 0.4, used after the reset, takes off 0.4 · 0.5 ·
        // 1000 = 200 because 4 is even.
        QCOMPARE(scheduled.at(i).at(1).toLongLong(), expected.at(i));
        QCOMPARE(link.scheduler->pending().size(), 1);
        QCOMPARE(link.scheduler->pending().first().delay, expected.at(i));
        // The fifth wait is left pending, so that the server can be back on its port before the
        // attempt that follows it.
        if (i + 1 == expected.size()) {
            break;
        }
        QVERIFY(link.scheduler->advanceToNext());
        QTRY_COMPARE(failed.size(), i + 1); // refused: nobody listens
    }
    QCOMPARE(link.entries(u"disconnect"_s).size(), 2); // failed attempts run no handler

    QVERIFY(server.restart());
    QVERIFY(link.scheduler->advanceToNext());
    QVERIFY(server.waitForEvents(u"message"_s, 4));
    QTRY_COMPARE(link.entries(u"connect"_s).size(), 4);
    // One connection before the crash and one after; the four attempts in between found no
    // listener.
    QCOMPARE(server.count(u"engine"_s), 2);

    // A successful connection starts the count again: the next wait is one for n = 0 (draw 0.4: 1000 - 200).
    server.kill();
    QTRY_COMPARE(link.entries(u"disconnect"_s).size(), 4);
    QCOMPARE(scheduled.size(), expected.size() + 1);
    QCOMPARE(scheduled.last().at(1).toLongLong(), 800);
}

void TestSocketIoConformance::killedServerFirstRetryInRealTime()
{
    ReferenceServer server;
    QVERIFY(server.start());
    // No manual scheduler here: the wait is real and its random part unknown, so the test can only
    // check a range.
    TestLink link(server.url());
    link.addHandlerPair();
    QElapsedTimer sinceDisconnect;
    link.socket->on(u"disconnect"_s, [&](const QJsonArray &) { sinceDisconnect.start(); });
    link.socket->open();
    QVERIFY(server.waitForEvents(u"message"_s, 1));

    server.kill();
    // Stand in for the dead server on its port, only to see when the link knocks.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, server.port()));
    QTRY_VERIFY(sinceDisconnect.isValid());
    qint64 firstRetry = -1;
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        // Only the first knock is timed; later ones must not overwrite it.
        if (firstRetry < 0) {
            firstRetry = sinceDisconnect.elapsed();
        }
        while (QTcpSocket *knock = listener.nextPendingConnection()) {
            // Dropping the connection makes the attempt fail, so the link goes on retrying until
            // the real server returns.
            knock->abort();
            knock->deleteLater();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(firstRetry >= 0, 3000);
    // 1000 ms ± 500 ms; the upper end allows for the loopback round trip and a busy machine.
    QVERIFY2(firstRetry >= 500 && firstRetry <= 1500 + 150, qPrintable(QString::number(firstRetry)));
    // The port has to be free again before the server can be restarted on it.
    listener.close();

    QVERIFY(server.restart());
    // The later waits are at most 5 s each.
    QVERIFY(server.waitForEvents(u"message"_s, 2, 12000));
    QTRY_COMPARE(link.log,
                 (QStringList{u"connect 1 0"_s, u"disconnect 1 transport close"_s, u"connect 1 0"_s}));
    QVERIFY(link.socket->isConnected());
}

void TestSocketIoConformance::serverEndsNamespace()
{
    ReferenceServer server;
    QVERIFY(server.start());
    TestLink link(server.url(), std::make_shared<ManualScheduler>());
    link.addHandlerPair();
    link.addHandlerPair();
    QSignalSpy attempts(&link.manager, &Manager::attemptStarted);
    link.socket->open();
    QVERIFY(server.waitForEvents(u"message"_s, 2));

    // Here the server ends the namespace deliberately, unlike a crash: the handlers get another
    // reason, and the link stays down until open() is called.
    QVERIFY(server.endNamespace());
    QTRY_COMPARE(link.entries(u"disconnect"_s), (QStringList{u"disconnect 1 io server disconnect"_s,
                                                             u"disconnect 2 io server disconnect"_s}));
    QVERIFY(!link.socket->isActive());
    QVERIFY(link.scheduler->pending().isEmpty()); // no reconnection waiting
    // A minute is far beyond the longest wait of 5 s, so a reconnection still scheduled would have
    // fired. The short real wait after it gives the network time to show a new connection.
    link.scheduler->advance(60000);
    QTest::qWait(100);
    QCOMPARE(attempts.size(), 1);
    QCOMPARE(server.count(u"engine"_s), 1);
    QVERIFY(server.waitFor(u"engine-close"_s));

    // The next connect request opens a new connection, and the handlers are all still there.
    link.socket->open();
    // The server's events accumulate: two greetings from the first connection and two from this
    // one.
    QVERIFY(server.waitForEvents(u"message"_s, 4));
    QCOMPARE(server.count(u"engine"_s), 2);
    QTRY_COMPARE(link.entries(u"connect"_s).size(), 4);
    QVERIFY(link.socket->isConnected());
}

void TestSocketIoConformance::serverRefusesNamespace()
{
    ReferenceServer server;
    QVERIFY(server.start({.refuse = true}));
    TestLink link(server.url(), std::make_shared<ManualScheduler>());
    link.addHandlerPair();
    link.addHandlerPair();
    QSignalSpy attempts(&link.manager, &Manager::attemptStarted);
    QSignalSpy refused(link.socket, &Socket::connectRefused);
    link.socket->open();
    QTRY_COMPARE(refused.size(), 1);
    // The signal carries the error as a JSON value, here an object whose "message" is the text the
    // server refused with.
    QCOMPARE(refused.first().first().value<QJsonValue>().toObject().value(u"message"_s).toString(),
             u"Not authorized"_s);
    QVERIFY(link.log.isEmpty());
    QVERIFY(!link.socket->isConnected());
    // A refusal is final for this open(): no retry is scheduled, and no "connect" or "disconnect"
    // handler runs.
    QVERIFY(link.scheduler->pending().isEmpty());
    QVERIFY(server.waitFor(u"engine-close"_s)); // the connection was closed
    link.scheduler->advance(60000);
    QTest::qWait(100);
    QCOMPARE(attempts.size(), 1);
    QCOMPARE(server.count(u"engine"_s), 1);
    QVERIFY(link.log.isEmpty());

    // Changed in the running server, so the next request for the namespace is accepted without a
    // restart.
    QVERIFY(server.setRefuse(false));
    link.socket->open();
    QVERIFY(server.waitForEvents(u"message"_s, 2));
    QCOMPARE(server.count(u"engine"_s), 2);
    QTRY_COMPARE(link.log, (QStringList{u"connect 1 0"_s, u"connect 2 0"_s}));
}

void TestSocketIoConformance::quietLinkSurvivesHeartbeats()
{
    ReferenceServer server;
    QVERIFY(server.start({.pingInterval = 150, .pingTimeout = 100}));
    TestLink link(server.url());
    link.addHandlerPair();
    link.socket->open();
    QVERIFY(server.waitForEvents(u"message"_s, 1));
    // Silence is allowed for 150 + 100 = 250 ms. Six pongs take about 900 ms, so the link stays up
    // only if each ping renews the deadline.
    QVERIFY(server.waitForCount(u"pong"_s, 6, 5000));
    QVERIFY(link.socket->isConnected());
    QCOMPARE(link.log, QStringList{u"connect 1 0"_s});
    QCOMPARE(server.count(u"engine"_s), 1);
    QCOMPARE(server.count(u"disconnect"_s), 0);
}

void TestSocketIoConformance::heartbeatDeadlineFromHandshake()
{
    ReferenceServer server;
    QVERIFY(server.start()); // pingInterval 25000 + pingTimeout 20000
    TestLink link(server.url(), std::make_shared<ManualScheduler>());
    link.addHandlerPair();
    link.socket->open();
    QVERIFY(server.waitForEvents(u"message"_s, 1));
    // Moving the link's clock does not move the server's, and a real ping would renew the
    // deadline, so the server is told to send none.
    QVERIFY(server.goQuiet());
    // The manual clock still stood at 0 during the handshake, so the deadline is 25000 + 20000 =
    // 45000, and this stops one millisecond short of it.
    link.scheduler->advance(44999);
    QVERIFY(link.socket->isConnected());
    link.scheduler->advance(1);
    // No polling is needed: the timer fires inside advance(), so the link is already down when it
    // returns.
    QVERIFY(!link.socket->isConnected());
    QCOMPARE(link.log, (QStringList{u"connect 1 0"_s, u"disconnect 1 ping timeout"_s}));
    QCOMPARE(link.scheduler->pending().size(), 1); // a lost connection: reconnection follows
    QVERIFY(server.waitFor(u"engine-close"_s));
}

void TestSocketIoConformance::heartbeatLostInRealTime_data()
{
    QTest::addColumn<bool>("freeze");
    QTest::newRow("server stops pinging") << false;
    // A suspended process keeps its connections open, so the link gets no close and can notice the
    // loss only by the missing pings.
    QTest::newRow("server process suspended") << true;
}

void TestSocketIoConformance::heartbeatLostInRealTime()
{
    QFETCH(bool, freeze);
    ReferenceServer server;
    QVERIFY(server.start({.pingInterval = 200, .pingTimeout = 150}));
    TestLink link(server.url());
    link.addHandlerPair();
    QSignalSpy attempts(&link.manager, &Manager::attemptStarted);
    link.socket->open();
    QVERIFY(server.waitForEvents(u"message"_s, 1));
    if (freeze) {
        server.freeze();
    } else {
        QVERIFY(server.goQuiet());
    }
    // The deadline is 200 + 150 = 350 ms. A frozen server cannot report anything, so this check
    // and the next look only at the link.
    QTRY_COMPARE_WITH_TIMEOUT(link.log, (QStringList{u"connect 1 0"_s, u"disconnect 1 ping timeout"_s}),
                              3000);
    // Treated as lost: the link tries again on its own.
    QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 2, 3000);
    if (freeze) {
        // Only a running process can answer the handshake, so the server must be back before a
        // second greeting can arrive.
        server.resume();
        QVERIFY(server.waitForEvents(u"message"_s, 2, 12000));
    }
}

void TestSocketIoConformance::malformedFramesFromServer_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("dropsConnection");
    QTest::newRow("unknown engine packet") << u"9"_s << true;
    // A valid Engine.IO message, 4, around a Socket.IO type that does not exist: those end at 6.
    QTest::newRow("unknown socket.io packet") << u"49[]"_s << true;
    QTest::newRow("event not an array") << uR"(42{"a":1})"_s << true;
    QTest::newRow("event, broken json") << uR"(42["message",)"_s << true;
    // If this were delivered, a peer could run the "connect" handlers by sending an ordinary
    // event.
    QTest::newRow("event with a reserved name") << uR"(42["connect"])"_s << true;
    QTest::newRow("event name not text") << uR"(42[1,"x"])"_s << true;
    // Type 5 announces an event with binary attachments, here one; this link treats it as a parse
    // error.
    QTest::newRow("binary event") << uR"(451-["message",{"_placeholder":true,"num":0}])"_s << true;
    QTest::newRow("second handshake")
        << uR"(0{"sid":"x","upgrades":[],"pingInterval":1,"pingTimeout":1})"_s << true;
    QTest::newRow("disconnect with payload") << uR"(41{"x":1})"_s << true;
    // From here on the packets are well formed but mean nothing to this link, so it has to ignore
    // them and stay connected.
    QTest::newRow("noop") << u"6"_s << false;
    QTest::newRow("upgrade") << u"5"_s << false;
    QTest::newRow("acknowledgement") << u"431[\"x\"]"_s << false;
    QTest::newRow("event of another namespace") << uR"(42/admin,["message","x"])"_s << false;
}

void TestSocketIoConformance::malformedFramesFromServer()
{
    QFETCH(QString, frame);
    QFETCH(bool, dropsConnection);
    ReferenceServer server;
    QVERIFY(server.start());
    TestLink link(server.url(), std::make_shared<ManualScheduler>());
    link.addHandlerPair();
    QStringList received;
    link.socket->on(u"message"_s, [&](const QJsonArray &args) { received.append(args.at(0).toString()); });
    link.socket->open();
    QVERIFY(server.waitForEvents(u"message"_s, 1));

    QVERIFY(server.sendRawFrame(frame));
    if (dropsConnection) {
        QTRY_COMPARE(link.log, (QStringList{u"connect 1 0"_s, u"disconnect 1 parse error"_s}));
        QVERIFY(server.waitFor(u"engine-close"_s));
        // Like any lost connection: the link comes back by itself.
        QVERIFY(link.scheduler->advanceToNext());
        QVERIFY(server.waitForEvents(u"message"_s, 2));
        QCOMPARE(server.count(u"engine"_s), 2);
    } else {
        // Sent after the raw frame on the same connection, so its arrival shows that the frame was
        // read and passed over.
        QVERIFY(server.emitToClients(u"message"_s, {u"still here"_s}));
        // It must also be the only text received: the row for /admin carries a "message" event
        // with "x", which must not reach the handlers of "/".
        QTRY_COMPARE(received, QStringList{u"still here"_s});
        QCOMPARE(link.log, QStringList{u"connect 1 0"_s});
        QCOMPARE(server.count(u"engine"_s), 1);
    }
    QTRY_VERIFY(link.socket->isConnected());
}

void TestSocketIoConformance::eventsCarryTextBothWays()
{
    ReferenceServer server;
    QVERIFY(server.start());
    TestLink link(server.url());
    QList<QJsonArray> received;
    link.socket->on(u"message"_s, [&](const QJsonArray &args) { received.append(args); });
    link.socket->open();
    QTRY_VERIFY(link.socket->isConnected());

    // Mixes characters of two and four UTF-8 bytes with quotes, a backslash, a tab and a line
    // break, which JSON has to escape.
    const QString text = u"Grüße, Привет 🚀 \"quoted\" back\\slash / tab\t new\nline"_s;
    const QJsonArray mixed{
        text, 42, 1.5, true, QJsonValue::Null, QJsonObject{{u"k"_s, u"v"_s}}, QJsonArray{1, 2}};
    link.socket->emitEvent(u"message"_s, {text});
    link.socket->emitEvent(u"mixed"_s, mixed);
    // "mixed" was sent second, so once it has arrived "message" is there too.
    QVERIFY(server.waitForEvents(u"mixed"_s, 1));
    QCOMPARE(server.events(u"message"_s).first().args, QJsonArray{text});
    QCOMPARE(server.events(u"mixed"_s).first().args, mixed);
    const auto frames = server.reports(u"frame"_s);
    QVERIFY(std::any_of(frames.begin(), frames.end(), [](const QJsonObject &frame) {
        // Compact JSON with the text as UTF-8, not \u escapes.
        return frame.value(u"frame"_s).toString().startsWith(u"42[\"message\",\"Grüße, Привет 🚀"_s);
    }));

    QVERIFY(server.emitToClients(u"message"_s, {text, 7}));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.first(), (QJsonArray{text, 7}));
}

void TestSocketIoConformance::reservedNamesAreNotSent()
{
    ReferenceServer server;
    QVERIFY(server.start());
    TestLink link(server.url());
    link.socket->open();
    QTRY_VERIFY(link.socket->isConnected());
    const QStringList reserved{u"connect"_s,       u"connect_error"_s, u"disconnect"_s,
                               u"disconnecting"_s, u"newListener"_s,   u"removeListener"_s};
    for (const QString &name : reserved) {
        // Has to come before the emit it covers. It also makes the warning compulsory: the test
        // fails if the expected message never appears.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(u"not sent: \"%1\" is a reserved event name"_s.arg(name)));
        link.socket->emitEvent(name, {u"x"_s});
    }
    // Sent last as a marker: events keep their order, so a reserved one that had slipped through
    // would be in the list before it.
    link.socket->emitEvent(u"message"_s, {u"after"_s});
    QVERIFY(server.waitForEvents(u"message"_s, 1));
    QCOMPARE(eventArgs(server.events()), QStringList{u"message:after"_s});
    QCOMPARE(server.count(u"frame"_s), 2); // "40" and the one event
    QVERIFY(link.socket->isConnected());
}

// Runs on a QCoreApplication: the network and the child process need an event loop, but no
// display.
QTEST_GUILESS_MAIN(TestSocketIoConformance)
#include "tst_socketio_conformance.moc"
