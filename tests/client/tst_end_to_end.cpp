// The client's link, our companion server and a phone stand-in (the reference socket.io client).
#include "functions/funcs.h"
#include "screens/server_status_state.h"
#include "socketio/socketio.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace norva;

namespace {

// Reads one JSON object per line from a child's stdout; our own link keeps running meanwhile.
QJsonObject nextLine(QProcess &process, int timeoutMs = 15000)
{
    // Returns an empty object when no full line arrives within timeoutMs, since the text read then
    // does not parse. Callers need no check of their own: a missing "ready" reads as false and a
    // missing "messages" as an empty array, and both fail the test.
    QElapsedTimer clock;
    clock.start();
    // qWait runs the event loop in 20 ms steps. A blocking wait on the process would stall the
    // socket link, which lives in this same thread.
    while (!process.canReadLine() && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    return QJsonDocument::fromJson(process.readLine()).object();
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void phoneHearsTheGreetingsAndTheText()
    {
        QProcess server;
        // Port 0 lets the system pick a free port, so the real number has to be read from the
        // server's first line.
        server.start(QStringLiteral(NORVA_BIN_DIR "/server.exe"),
                     {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                      QStringLiteral("0")});
        QVERIFY(server.waitForStarted());
        QVERIFY(server.waitForReadyRead(10000));
        const QString listening = QString::fromUtf8(server.readLine()).trimmed();
        const QString port = listening.section(u':', -1);
        QVERIFY2(listening.startsWith(QStringLiteral("listening on ")) && port.toInt() > 0,
                 qPrintable(listening));

        QProcess phone;
        phone.setWorkingDirectory(QStringLiteral(NORVA_CONFORMANCE_DIR));
        phone.start(
            QStringLiteral(NORVA_NODE_EXECUTABLE),
            {QStringLiteral("phone.js"), port, QStringLiteral("3"), QStringLiteral("from the phone")});
        QVERIFY(phone.waitForStarted());
        // The phone must be ready before the client connects, or it could miss the greetings
        // counted below.
        QVERIFY(nextLine(phone).value(QStringLiteral("ready")).toBool());

        // The dashboard's start-up: two connectSocket calls, one link.
        ServerStatusState state(ServerStatusServices{nullptr, nullptr, nullptr});
        state.serverUrl = QStringLiteral("http://127.0.0.1:") + port;
        state.connectSocket();
        state.connectSocket();
        QStringList fromPhone;
        state.socket->on(QStringLiteral("message"),
                         [&fromPhone](const QJsonArray &args) { fromPhone << args.first().toString(); });
        QTRY_VERIFY_WITH_TIMEOUT(state.isOnline, 10000);
        ConnectionFunctions().sendMessage(*state.socket, QStringLiteral("clipboard text ✓"));

        // Compares the whole array, so order and number both matter: each connectSocket call gives
        // one greeting, then comes the text.
        const QJsonArray heard = nextLine(phone).value(QStringLiteral("messages")).toArray();
        QCOMPARE(heard, (QJsonArray{QStringLiteral("Client Connected"), QStringLiteral("Client Connected"),
                                    QStringLiteral("clipboard text ✓")}));

        // And back: the phone's text reaches the PC, never echoed to the phone itself.
        phone.write("send\n");
        QTRY_COMPARE_WITH_TIMEOUT(fromPhone, QStringList{QStringLiteral("from the phone")}, 10000);

        // The message handler writes to the local fromPhone, so the handlers come off before the
        // link closes.
        state.socket->off(QStringLiteral("message"));
        state.socket->off(QStringLiteral("connect"));
        state.socket->off(QStringLiteral("disconnect"));
        state.socket->close();
        phone.kill();
        phone.waitForFinished();
        // The server is asked to quit and must do so within 5 seconds; the phone is simply killed.
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
