// The dashboard's link operations against the real npm socket.io server.
#include "console_capture.h"
#include "functions/funcs.h"
#include "reference_server.h"
#include "screens/server_status_state.h"
#include "socketio/socketio.h"

#include <QTest>

#include <stdexcept>

using namespace norva;

namespace {

// Texts of the message events in the order the server reports them. An argument that is not a
// string would appear as an empty text.
QStringList messageTexts(const ReferenceServer &server)
{
    QStringList texts;
    for (const ReferenceServer::Event &event : server.events(QStringLiteral("message")))
        texts << event.args.first().toString();
    return texts;
}

// The link lives as long as the process: when a test ends, its handlers go and it stops retrying.
struct CloseLink
{
    void operator()(ServerStatusState *state) const
    {
        // The socket is null if no link was made. The handlers come off before close(), so closing
        // cannot call into a state that is about to be deleted.
        if (state->socket) {
            state->socket->off(QStringLiteral("connect"));
            state->socket->off(QStringLiteral("disconnect"));
            state->socket->close();
        }
        delete state;
    }
};

// A dashboard state that only links to `server`: it starts and stops nothing.
std::unique_ptr<ServerStatusState, CloseLink> linkedTo(const ReferenceServer &server)
{
    // Built from a raw pointer because make_unique cannot supply the custom deleter. The three
    // services are null, so tests using this state must stay with the link operations and not call
    // startServer or stopServer.
    std::unique_ptr<ServerStatusState, CloseLink> state(
        new ServerStatusState(ServerStatusServices{nullptr, nullptr, nullptr}));
    // The address has to be in place before connectSocket() opens the link, so the server must
    // have been started once for its port to be known.
    state->serverUrl = server.url();
    state->connectSocket();
    return state;
}

} // namespace

class TestServerStatusLink : public QObject
{
    Q_OBJECT
private slots:
    // The column is the total number of connectSocket() calls, including the one made by linkedTo.
    void greetingsPerHandlerPairOverOneConnection_data()
    {
        QTest::addColumn<int>("calls");
        QTest::newRow("once") << 1;
        QTest::newRow("twice, as at start-up") << 2;
        QTest::newRow("three times") << 3;
    }
    void greetingsPerHandlerPairOverOneConnection()
    {
        QFETCH(int, calls);
        ReferenceServer server;
        QVERIFY(server.start());
        ConsoleCapture console;
        auto linked = linkedTo(server);
        ServerStatusState &state = *linked;
        norva::sio::Socket *link = state.socket;
        QVERIFY(link);
        // Starts at 1 because linkedTo has already connected once: for calls = 3 the loop runs
        // with i = 1 and 2, which makes three in all.
        for (int i = 1; i < calls; ++i) {
            state.connectSocket();
            QCOMPARE(state.socket, link); // the very same link
        }
        QVERIFY(server.waitForEvents(QStringLiteral("message"), calls));
        QTest::qWait(200); // room for any extra greeting
        // Each call adds a pair of handlers and each connect handler greets, so three calls give
        // three equal texts. The single engine report below shows that they share one transport.
        QCOMPARE(messageTexts(server), QStringList(calls, QStringLiteral("Client Connected")));
        QCOMPARE(server.count(QStringLiteral("engine")), 1);
        const QString sid =
            server.reports(QStringLiteral("connect")).first().value(QStringLiteral("sid")).toString();
        // Both ends must agree on the id, and each connect handler prints it once.
        QCOMPARE(link->id(), sid);
        QCOMPARE(console.count(QStringLiteral("Connected: ") + sid), calls);
        QVERIFY(state.isOnline);
    }

    // Texts sent before the link is up are queued and leave in order on connecting, ahead of the
    // greeting that the connect handler sends.
    void textsSentWhileDisconnectedArriveFirst()
    {
        ReferenceServer server;
        QVERIFY(server.start());
        server.kill(); // its port is now known and quiet
        auto linked = linkedTo(server);
        ServerStatusState &state = *linked;
        ConnectionFunctions().sendMessage(*state.socket, QStringLiteral("one"));
        ConnectionFunctions().sendMessage(*state.socket, QStringLiteral("two"));
        ConnectionFunctions().sendMessage(*state.socket, QStringLiteral("three"));
        // Lets a connection attempt fail against the quiet port, so that the texts really wait
        // through a retry.
        QTest::qWait(300);
        QVERIFY(server.restart());
        // Four is the three queued texts plus one greeting. The long limit leaves room for the
        // wait between retries.
        QVERIFY(server.waitForEvents(QStringLiteral("message"), 4, 15000));
        QCOMPARE(messageTexts(server),
                 (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                              QStringLiteral("Client Connected")}));
    }

    void killedServerTurnsStatusOffAndBack()
    {
        ReferenceServer server;
        QVERIFY(server.start());
        ConsoleCapture console;
        auto linked = linkedTo(server);
        ServerStatusState &state = *linked;
        // A second pair of handlers, as at start-up; this is why the counts of greetings and of
        // "Disconnected" below are 2 and not 1.
        state.connectSocket();
        QTRY_VERIFY(state.isOnline);
        QVERIFY(server.waitForEvents(QStringLiteral("message"), 2));

        server.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isOnline, 5000);
        QCOMPARE(console.count(QStringLiteral("Disconnected")), 2);

        // Without this the two greetings of the first connection would satisfy the wait below at
        // once and would be counted again.
        server.clearReports();
        QVERIFY(server.restart());
        QTRY_VERIFY_WITH_TIMEOUT(state.isOnline, 10000);
        QVERIFY(server.waitForEvents(QStringLiteral("message"), 2));
        QCOMPARE(messageTexts(server), QStringList(2, QStringLiteral("Client Connected")));
        // The console capture is not cleared, so 2 is still the total from the kill: coming back
        // reports no further disconnect.
        QCOMPARE(console.count(QStringLiteral("Disconnected")), 2);
    }

    // Unlike a killed server, a namespace ended by the server is a deliberate goodbye, and the
    // client must not reconnect by itself.
    void serverEndingTheNamespaceStopsRetries()
    {
        ReferenceServer server;
        QVERIFY(server.start());
        ConsoleCapture console;
        auto linked = linkedTo(server);
        ServerStatusState &state = *linked;
        QTRY_VERIFY(state.isOnline);
        QVERIFY(server.endNamespace());
        QTRY_VERIFY(!state.isOnline);
        QCOMPARE(console.count(QStringLiteral("Disconnected")), 1);
        // Taken before the wait so that a retry shows up as an additional engine report, even if
        // it does not lead to a connection.
        const qsizetype engines = server.count(QStringLiteral("engine"));
        QTest::qWait(2500); // past the longest first retry wait
        QCOMPARE(server.count(QStringLiteral("engine")), engines);

        // A tap on the power control connects again.
        state.connectSocket();
        QTRY_VERIFY(state.isOnline);
        // One new transport and no more: the earlier link is reopened, without a second one beside
        // it.
        QCOMPARE(server.count(QStringLiteral("engine")), engines + 1);
    }

    void refusedNamespaceRunsNoHandlerAndStopsRetries()
    {
        ReferenceServer server;
        QVERIFY(server.start({.refuse = true}));
        ConsoleCapture console;
        auto linked = linkedTo(server);
        ServerStatusState &state = *linked;
        // Waits for the refusal itself; otherwise the checks that nothing happened could pass
        // before the server has answered.
        QVERIFY(server.waitFor(QStringLiteral("refused")));
        QTest::qWait(2500);
        QCOMPARE(server.count(QStringLiteral("engine")), 1);
        QVERIFY(!state.isOnline);
        // The filter is a case-sensitive substring match: it catches "Connected: " with any id but
        // not "Disconnected", which has a small c and is checked separately.
        QVERIFY(console.lines.filter(QStringLiteral("Connected")).isEmpty());
        QVERIFY(!console.lines.contains(QStringLiteral("Disconnected")));
    }

    void throwingHandlerReachesTheConsoleAndTheLinkGoesOn()
    {
        ReferenceServer server;
        QVERIFY(server.start());
        ConsoleCapture console;
        auto linked = linkedTo(server);
        ServerStatusState &state = *linked;
        // The greeting proves that the link is up, so the events emitted below have a client to
        // reach.
        QVERIFY(server.waitForEvents(QStringLiteral("message"), 1));
        QStringList received;
        // The handler refers to the local list, so it is taken off at the end of the test, before
        // the list goes.
        state.socket->on(QStringLiteral("message"), [&received](const QJsonArray &args) {
            if (!args.first().isString())
                throw std::runtime_error("message without text");
            received << args.first().toString();
        });

        // 42 is not a string and makes the handler throw; the text after it must still be
        // delivered. The list ending up with only "after" shows that the exception cost one event
        // and not the link.
        QVERIFY(server.emitToClients(QStringLiteral("message"), QJsonArray{42}));
        QVERIFY(server.emitToClients(QStringLiteral("message"), QJsonArray{QStringLiteral("after")}));
        QTRY_COMPARE(received, QStringList{QStringLiteral("after")});
        QCOMPARE(console.count(QStringLiteral("Unhandled exception: message without text")), 1);
        // Still the same connection, both ways.
        QVERIFY(state.socket->isConnected());
        QVERIFY(state.isOnline);
        ConnectionFunctions().sendMessage(*state.socket, QStringLiteral("still here"));
        QVERIFY(server.waitForEvents(QStringLiteral("message"), 2));
        QCOMPARE(messageTexts(server).last(), QStringLiteral("still here"));
        QCOMPARE(server.count(QStringLiteral("engine")), 1);
        state.socket->off(QStringLiteral("message"));
    }

    void emptyTextIsNotSent()
    {
        ReferenceServer server;
        QVERIFY(server.start());
        ConsoleCapture console;
        auto linked = linkedTo(server);
        ServerStatusState &state = *linked;
        QVERIFY(server.waitForEvents(QStringLiteral("message"), 1));
        ConnectionFunctions().sendMessage(*state.socket, QString());
        // Serves as a marker: messages arrive in order, so once this one is there an empty text
        // sent before it would have arrived too, and no further waiting is needed.
        ConnectionFunctions().sendMessage(*state.socket, QStringLiteral("after"));
        QVERIFY(server.waitForEvents(QStringLiteral("message"), 2));
        QCOMPARE(messageTexts(server),
                 (QStringList{QStringLiteral("Client Connected"), QStringLiteral("after")}));
        QCOMPARE(console.count(QStringLiteral("Text Empty")), 1);
    }
};

QTEST_GUILESS_MAIN(TestServerStatusLink)
#include "tst_server_status_link.moc"
