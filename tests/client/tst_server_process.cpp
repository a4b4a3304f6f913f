// The real companion server: extracted from the client's resources or found beside it, launched
// detached, and stopped by image name. Listens on port 8000 like in the field.
#include "console_capture.h"
#include "screens/server_status_state.h"
#include "socketio/socketio.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace norva;

namespace {

// A refusal and a connect that outlasts 200 ms both give false. One call is only a snapshot, so
// callers waiting for a change poll it with QTRY_VERIFY_WITH_TIMEOUT.
bool portAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

int getFilesStatus()
{
    QNetworkAccessManager network;
    QNetworkReply *reply =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:8000/get_files"))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(3000);
    // After a failed connection or when the 3 s wait runs out there is no status attribute, and
    // toInt() turns the invalid variant into 0, so the comparison with 200 fails instead of
    // hanging.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

bool processAlive(qint64 pid)
{
    // Signal 0 is not delivered; it only tests that the id exists and may be signalled. An ended
    // child that nobody has reaped still passes that, but its exe link no longer resolves, so the
    // second half makes it count as ended.
    return ::kill(pid_t(pid), 0) == 0 && QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid));
}

} // namespace

class TestServerProcess : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_settingsDir;
    QTemporaryDir m_emptyClientDir;

    // Production services, but the settings in a folder of the test's own.
    ServerStatusServices services(const QString &clientDirectory)
    {
        // Only the directory lookup is replaced here; the settings are redirected for the whole
        // program in initTestCase.
        ServerStatusServices s;
        s.clientDirectory = [clientDirectory] { return clientDirectory; };
        return s;
    }

    // The course shared by both copies of the server; expectedLine is the start of the first
    // console line and tells which copy was launched.
    void startAndStop(const QString &clientDirectory, const QString &expectedLine)
    {
        // Checked before the launch, since a stranger on the port would answer the later checks in
        // place of the server started here.
        if (portAnswers(8000))
            QSKIP("something else listens on port 8000");
        ConsoleCapture console;
        ServerStatusState state(services(clientDirectory));
        QCoro::waitFor(state.startServer());
        // Shows the captured console on failure and returns, so the dereference below does not
        // meet an empty optional.
        QVERIFY2(state.serverProcess, qPrintable(console.lines.join(u'\n')));
        // Kept as a copy because stopServer clears serverProcess, while the checks after the stop
        // still need the id.
        const qint64 pid = *state.serverProcess;
        QVERIFY(console.lines.first().startsWith(expectedLine));
        QVERIFY(state.isOnline);
        QCOMPARE(QSettings().value(ServerStatusState::serverPidKey).toLongLong(), pid);
        // The exe link names the file being run: of /some/dir/server.exe the last section is
        // server.exe. This ties the stored id to the server itself and not to some helper that
        // launched it.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().section(u'/', -1),
                 QStringLiteral("server.exe"));
        // A started process is not yet a listening one, so the port gets up to 10 s before the
        // request is made.
        QTRY_VERIFY_WITH_TIMEOUT(portAnswers(8000), 10000);
        QCOMPARE(getFilesStatus(), 200);
        // The link connects to it on its own.
        QTRY_VERIFY_WITH_TIMEOUT(state.socket && state.socket->isConnected(), 10000);

        QCoro::waitFor(state.stopServer());
        QVERIFY(!state.isOnline);
        QVERIFY(!state.serverProcess);
        // A stop that worked forgets the id; stopWithNothingRunningKeepsTheStoredId covers the
        // opposite case.
        QVERIFY(!QSettings().contains(ServerStatusState::serverPidKey));
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!portAnswers(8000), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(console.lines.contains(QStringLiteral("Disconnected")), 10000);
        // The link outlives this local state, so its handlers are taken off before the state goes
        // out of scope.
        state.socket->off(QStringLiteral("connect"));
        state.socket->off(QStringLiteral("disconnect"));
    }

private slots:
    void initTestCase()
    {
        // A default-constructed QSettings finds its file by these two names, so they and the paths
        // are set before a test touches the settings. Both formats are redirected, whichever one
        // is the default.
        QCoreApplication::setOrganizationName(QStringLiteral("NorvaTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_server_process"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
        QVERIFY(QFile::exists(QStringLiteral(":/assets/files/server.exe")));
    }

    void extractedCopyStartsAndStops()
    {
        // The directory is empty, so there is no server beside the client and the one in the
        // resources has to be used.
        startAndStop(m_emptyClientDir.path(), QStringLiteral("Development server extracted at: "));
    }

    void copyBesideTheClientStartsAndStops()
    {
        startAndStop(QStringLiteral(NORVA_BIN_DIR), QStringLiteral("Production server found at: "));
    }

    void stopWithNothingRunningKeepsTheStoredId()
    {
        // An id left from an earlier run. isOnline is set by hand below so that the stop has
        // something to turn off.
        QSettings().setValue(ServerStatusState::serverPidKey, 999999);
        ConsoleCapture console;
        ServerStatusState state(services(m_emptyClientDir.path()));
        state.isOnline = true;
        QCoro::waitFor(state.stopServer());
        // The whole list is compared, so an additional line, such as a report of the failed stop,
        // would fail the test.
        QCOMPARE(console.lines, QStringList{QStringLiteral("Pid: 999999")});
        QVERIFY(!state.isOnline);
        QVERIFY(!state.serverProcess);
        QVERIFY(!state.isBusy);
        QCOMPARE(QSettings().value(ServerStatusState::serverPidKey).toLongLong(), 999999);
        QSettings().remove(ServerStatusState::serverPidKey);
    }

    void stopsOfTheStandIn()
    {
        const auto killer = platform::systemProcessKiller();
        const auto launcher = platform::systemProcessLauncher();
        // Nothing of that name: taskkill's "not found".
        QCOMPARE(QCoro::waitFor(killer->stopByImageName(QStringLiteral("no-such-image.exe"))), 128);
        // By id only a process of the named image.
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(sleeper.waitForStarted());
        const qint64 pid = sleeper.processId();
        QVERIFY(QCoro::waitFor(launcher->isRunning(pid, QStringLiteral("sleep"))));
        QVERIFY(!QCoro::waitFor(launcher->isRunning(pid, QStringLiteral("server.exe"))));
        // The id is right but the name is not: the answer is the same 128 as for a missing
        // process, and the sleeper must survive. This guards against ending a process that has
        // taken over a stored id.
        QCOMPARE(QCoro::waitFor(killer->stopById(pid, QStringLiteral("server.exe"))), 128);
        QVERIFY(sleeper.state() == QProcess::Running);
        QCOMPARE(QCoro::waitFor(killer->stopById(pid, QStringLiteral("sleep"))), 0);
        // The wait for the stop runs the event loop, which may already have seen the end (after which
        // waitForFinished says false).
        QVERIFY(sleeper.state() == QProcess::NotRunning || sleeper.waitForFinished(5000));
        QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit); // killed, not ended by itself
        // Ended: neither running nor stoppable any more.
        QVERIFY(!QCoro::waitFor(launcher->isRunning(pid, QStringLiteral("sleep"))));
        QCOMPARE(QCoro::waitFor(killer->stopById(pid, QStringLiteral("sleep"))), 128);
    }
};

QTEST_MAIN(TestServerProcess)
#include "tst_server_process.moc"
