// server.exe's Socket.IO side against the reference client (socket.io-client 4.8) and raw WebSocket peers.
#include "json_expectations.h"
#include "server_process.h"

#include <QtTest>

// Runs named scenarios from relay.js against a live server process and checks the JSON each one
// produces. Qt Test calls scenario_data() to build the table, then scenario() once per row, with
// the row's name selecting the script scenario. Every row starts its own ServerProcess and passes
// its port to the script, so no row depends on connections or state left in another row's server.
class TestServerRelay : public QObject
{
    Q_OBJECT

private slots:
    void scenario_data();
    void scenario();
};

// moc cannot read multi-line raw strings holding escaped quotes; it has no need to see this table.
#ifndef Q_MOC_RUN
void TestServerRelay::scenario_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    // The empty string in toA is a message in its own right: relaying must not drop empty text.
    // Backslash sequences stay untouched in the raw literal and are decoded as JSON escapes.
    QTest::newRow("two clients relay one way, never back")
        << QStringLiteral("two_clients") << QByteArray(R"({"distinctIds":true,
            "toB":["hello","end of A"],
            "toA":["Grüße, 世界 😀 \"quoted\" \\ \n line","","end of B"]})");
    QTest::newRow("200 clients receive one text")
        << QStringLiteral("many_clients")
        << QByteArray(
               R"({"receiversWithText":200,"senderInbox":["reply"],"firstReceiverInbox":["to everyone"]})");
    // In 44/admin, the first 4 is an Engine.IO message and the second a Socket.IO connect error,
    // followed by the namespace it concerns.
    QTest::newRow("unknown namespace is refused")
        << QStringLiteral("invalid_namespace") << QByteArray(R"({"clientError":"Invalid namespace",
            "rawReply":"44/admin,{\"message\":\"Invalid namespace\"}","rootAfterRefusal":true})");
    QTest::newRow("open packet") << QStringLiteral("open_packet")
                                 << QByteArray(R"({"openType":"0","reply":"40",
            "open":{"upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":16777216}})");
    QTest::newRow("leaving the namespace keeps the connection")
        << QStringLiteral("leave_and_rejoin")
        << QByteArray(
               R"({"rejoined":true,"sidsDiffer":true,"relayed":["after rejoin"],"rawStillOpen":true})");
    // There are eleven cases under closed, and relayedAfterEach is 11 because one relay is
    // expected after each. Only the oversized frame ends with WebSocket code 1009, message too
    // big; the others get 1000, a normal closure.
    QTest::newRow("bad frames close only their connection")
        << QStringLiteral("bad_frames")
        << QByteArray(R"({"closed":{"garbage":1000,"empty":1000,"unknown_engine_type":1000,
            "malformed_json":1000,"reserved_event":1000,"binary_placeholder":1000,
            "event_in_unjoined_namespace":1000,"client_ping":1000,"close_packet":1000,"oversized":1009,
            "binary_frame":1000},
            "relayedAfterEach":11,"aStillConnected":true,"maxPayloadRelayed":true})");
    // A missing EIO parameter is expected to fail exactly like version 3, with code 5.
    QTest::newRow("unsupported handshakes are refused over HTTP")
        << QStringLiteral("refused_handshakes") << QByteArray(R"({"refusals":{
            "eio3":{"status":400,"type":"application/json","body":{"code":5,"message":"Unsupported protocol version"}},
            "no_eio":{"status":400,"type":"application/json","body":{"code":5,"message":"Unsupported protocol version"}},
            "polling":{"status":400,"type":"application/json","body":{"code":0,"message":"Transport unknown"}},
            "no_transport":{"status":400,"type":"application/json","body":{"code":0,"message":"Transport unknown"}},
            "with_sid":{"status":400,"type":"application/json","body":{"code":1,"message":"Session ID unknown"}}},
            "pollingClientError":"xhr poll error","relayAfter":true})");
}
#endif

void TestServerRelay::scenario()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);

    ServerProcess server;
    // QVERIFY2 returns from the function on failure, so the port below is read only after a
    // successful start.
    QVERIFY2(server.start(), qPrintable(server.error));

    const QString problem = scenarioProblem(QStringLiteral("relay.js"), name, server.port, expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Whatever the peers did, the server is still serving.
    QVERIFY(server.running());
}

QTEST_GUILESS_MAIN(TestServerRelay)
#include "tst_server_relay.moc"
