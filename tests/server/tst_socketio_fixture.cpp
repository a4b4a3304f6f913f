// socketio-test-server, our conformance fixture, against the reference client (socket.io-client 4.8).
#include "json_expectations.h"
#include "server_process.h"

#include <QtTest>

// Runs the scenarios of fixture.js against one fixture process shared by the whole table.
// initTestCase() starts it before the first row and cleanupTestCase() stops it after the last,
// while scenario() only reads its port. A row that brought the process down would therefore affect
// the rows after it.
class TestSocketIoFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scenario_data();
    void scenario();

private:
    // Held as a member so that the process outlives a single scenario() call.
    ServerProcess fixture{QStringLiteral("socketio-test-server")};
};

void TestSocketIoFixture::initTestCase()
{
    // Port 0 lets the system choose a free port, so the scenarios must use fixture.port rather
    // than a fixed number.
    QVERIFY2(fixture.start({QStringLiteral("--port"), QStringLiteral("0")}), qPrintable(fixture.error));
    QCOMPARE(fixture.host, QStringLiteral("127.0.0.1"));
}

void TestSocketIoFixture::cleanupTestCase()
{
    fixture.stop();
}

// moc cannot read multi-line raw strings holding escaped quotes; it has no need to see this table.
#ifndef Q_MOC_RUN
void TestSocketIoFixture::scenario_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("connect payload comes back as auth")
        << QStringLiteral("auth")
        << QByteArray(R"({"withPayload":{"token":"123","nested":{"ü":[1,null]}},"withoutPayload":{},
            "custom":{"token":"abc"},"customId":true})");
    QTest::newRow("message-back") << QStringLiteral("message_back")
                                  << QByteArray(R"({"args":[1,"2",{"3":"4","five":[true,null]},"Grüße 😀"],
                                     "noArgs":[]})");
    QTest::newRow("message-with-ack")
        << QStringLiteral("ack") << QByteArray(R"({"args":[1,"2",{"3":[4]}],"viaEmitWithAck":"only",
                                         "customArgs":["c"]})");
    // Intervals are in milliseconds: a ping is due after 300 and its pong within another 200, so a
    // silent peer is dropped roughly 500 after opening.
    QTest::newRow("heartbeat") << QStringLiteral("heartbeat")
                               << QByteArray(R"({"pingsInQuietTime":true,"stayedConnected":true,
            "open":{"upgrades":[],"pingInterval":300,"pingTimeout":200,"maxPayload":1000000},
            "joined":"40","authEvent":"42[\"auth\",{}]","firstPing":"2","droppedWithoutPong":true,
            "dropDelayAtLeastPingTimeout":true,"firstPingAfterInterval":true})");
    QTest::newRow("namespace connect timeout")
        << QStringLiteral("connect_timeout")
        << QByteArray(R"({"idleClosed":true,"idleClosedAfterTimeout":true,"joinedStillOpen":true})");
    // The last key expects a message to get through after the refusals, so a failed client must
    // not disturb later ones.
    QTest::newRow("unsupported features fail cleanly")
        << QStringLiteral("unsupported")
        << QByteArray(R"({"unknownNamespace":"Invalid namespace","polling":"xhr poll error",
            "binaryDisconnect":"transport close","afterwards":["still here"]})");
}
#endif

void TestSocketIoFixture::scenario()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);

    const QString problem = scenarioProblem(QStringLiteral("fixture.js"), name, fixture.port, expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Checked after every row, so a crash is reported against the scenario that caused it.
    QVERIFY(fixture.running());
}

QTEST_GUILESS_MAIN(TestSocketIoFixture)
#include "tst_socketio_fixture.moc"
