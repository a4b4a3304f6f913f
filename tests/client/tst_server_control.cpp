// Launching and stopping the companion server, with the outside world faked. The state alone: no
// widgets are linked.
#include "console_capture.h"
#include "fake_services.h"

#include "platform/processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace norva;
using namespace norva::testing;

namespace {

// What a row expects of the newest banner. None means that no banner was shown at all, so the text
// is not compared either.
enum class Expect
{
    None,
    Success,
    Error
};

// Default-constructed it means "no banner", which lets a missing banner be compared like any other
// result.
struct Outcome
{
    Expect kind = Expect::None;
    QString text;
};

// Looks at the newest banner only, so an earlier success followed by an error reads as Error.
// Every kind other than Error counts as Success.
Outcome lastBanner(const RecordingNotifier &notifier)
{
    if (notifier.shown.isEmpty())
        return {};
    const RecordingNotifier::Shown &last = notifier.shown.last();
    return {last.kind == RecordingNotifier::Kind::Error ? Expect::Error : Expect::Success, last.message};
}

} // namespace

// Lets Expect be used as a column type in the data tables and be read back with QFETCH. The macro
// specialises a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(Expect)

class TestServerControl : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object. Tests take paths from it that must not exist yet, so a
    // name used here should not be shared between tests.
    QTemporaryDir m_dir;
    // Shared with the state under test: the state shows its banners on it and the test reads them
    // back through currentBanner().
    std::shared_ptr<RecordingNotifier> m_banners;

    // Builds a state on the given world. Tests go on changing the world afterwards, and the state
    // sees it, so the world is declared before the state and outlives it.
    std::unique_ptr<ServerStatusState> makeState(FakeWorld &world)
    {
        auto state = std::make_unique<ServerStatusState>(world.services());
        state->serverUrl = unusedServerUrl;
        state->setNotifier(m_banners);
        return state;
    }
    Outcome currentBanner() const { return lastBanner(*m_banners); }

private slots:
    // Qt Test runs this before every test function and every data row, so banners of one row
    // cannot satisfy the next.
    void init() { m_banners = std::make_shared<RecordingNotifier>(); }

    // The values in each row follow the order of the columns below. An empty failure text means
    // that the step succeeds.
    void start_data()
    {
        QTest::addColumn<bool>("alreadyRunning");
        QTest::addColumn<bool>("besideClient");
        QTest::addColumn<bool>("assetPresent");
        QTest::addColumn<QString>("launchFailure");
        QTest::addColumn<QString>("settingsFailure");
        QTest::addColumn<bool>("online");
        // Whether the state still holds a process id afterwards. This is separate from being
        // online: a start can fail after the launch and keep the id.
        QTest::addColumn<bool>("processSet");
        QTest::addColumn<Expect>("bannerKind");
        QTest::addColumn<QString>("bannerText");
        QTest::addColumn<QStringList>("console"); // %PATH% stands for the server's path
        // How many times changed() is emitted during startServer().
        QTest::addColumn<int>("redraws");

        // start() plants the id 777 for this row. Nothing is launched, and one redraw is expected
        // where the other rows expect two.
        QTest::newRow("already running")
            << true << true << true << QString() << QString() << true << true << Expect::Success
            << QStringLiteral(" Client  is already running with PID: 777")
            << QStringList{QStringLiteral("Server is already running with PID: 777")} << 1;
        QTest::newRow("beside the client")
            << false << true << true << QString() << QString() << true << true << Expect::Success
            << QStringLiteral(" Client Start Successfully")
            << QStringList{QStringLiteral("Production server found at: %PATH%"),
                           QStringLiteral("✅ Server started with PID: 4321")}
            << 2;
        // The extracted server starts without a banner, unlike the one found beside the client.
        QTest::newRow("extracted from the assets")
            << false << false << true << QString() << QString() << true << true << Expect::None << QString()
            << QStringList{QStringLiteral("Development server extracted at: %PATH%"),
                           QStringLiteral("✅ Server started with PID: 4321")}
            << 2;
        // The asset's path is temporary and the error wording depends on the system, so both are
        // placeholders that start() fills in before comparing.
        QTest::newRow("asset missing")
            << false << false << false << QString() << QString() << false << false << Expect::Error
            << QStringLiteral("Failed to start server: %ASSET%: %NOT_FOUND%")
            << QStringList{QStringLiteral("❌ Failed to start server: %ASSET%: %NOT_FOUND%")}
            << 2;
        QTest::newRow("launch fails")
            << false << true << true << QStringLiteral("cannot execute") << QString() << false << false
            << Expect::Error << QStringLiteral("Failed to start server: cannot execute")
            << QStringList{QStringLiteral("Production server found at: %PATH%"),
                           QStringLiteral("❌ Failed to start server: cannot execute")}
            << 2;
        // The launch worked, so the id is kept although the start is reported as failed and the
        // status stays off. The error banner comes after the success banner and is the one
        // compared.
        QTest::newRow("settings store fails after the launch")
            << false << true << true << QString() << QStringLiteral("disk full") << false << true
            << Expect::Error << QStringLiteral("Failed to start server: disk full")
            << QStringList{QStringLiteral("Production server found at: %PATH%"),
                           QStringLiteral("✅ Server started with PID: 4321"),
                           QStringLiteral("❌ Failed to start server: disk full")}
            << 2;
    }
    void start()
    {
        QFETCH(bool, alreadyRunning);
        QFETCH(bool, besideClient);
        QFETCH(bool, assetPresent);
        QFETCH(QString, launchFailure);
        QFETCH(QString, settingsFailure);
        QFETCH(bool, online);
        QFETCH(bool, processSet);
        QFETCH(Expect, bannerKind);
        QFETCH(QString, bannerText);
        QFETCH(QStringList, console);
        QFETCH(int, redraws);

        // Two separate directories, so that a server beside the client and the asset to extract
        // can be present independently.
        QTemporaryDir clientDir;
        QTemporaryDir assetDir;
        FakeWorld world;
        world.clientDirectory = clientDir.path();
        // An empty file is enough: the launcher is a fake, so the file is only found, not run.
        if (besideClient) {
            QFile beside(clientDir.filePath(QStringLiteral("server.exe")));
            QVERIFY(beside.open(QIODevice::WriteOnly));
        }
        world.asset = assetDir.filePath(QStringLiteral("server.exe"));
        // The length is passed because the fourth byte is zero. Without it the array would end
        // there and hold three bytes, and the comparison of the copy would prove little.
        const QByteArray assetBytes("MZ\x90\x00 a companion server", 22);
        if (assetPresent) {
            QFile asset(world.asset);
            QVERIFY(asset.open(QIODevice::WriteOnly));
            asset.write(assetBytes);
        }
        world.launcher->failure = launchFailure;
        world.settings->failure = settingsFailure;
        ConsoleCapture lines;
        auto state = makeState(world);
        // What holds while the process is being created.
        Outcome bannerAtLaunch;
        // These start with the opposite of what is checked later, so the checks also fail if the
        // launch hook never runs.
        bool busyAtLaunch = false;
        bool linkAtLaunch = true;
        QStringList consoleAtLaunch;
        // Takes a snapshot from inside the launch, before startServer() can go on. The "launch
        // fails" row relies on it too, so the hook has to run even when the launch then fails.
        world.launcher->onLaunch = [&] {
            bannerAtLaunch = currentBanner();
            busyAtLaunch = state->isBusy;
            linkAtLaunch = state->socket != nullptr;
            consoleAtLaunch = lines.lines;
        };
        // Both halves are needed: the id the state remembers and the fake's list of running
        // processes. An id missing from that list stands for a server that has ended.
        if (alreadyRunning) {
            state->serverProcess = 777;
            world.launcher->running.insert(777);
        }
        int changes = 0;
        // Connected after the setup, so only signals from the start itself are counted.
        connect(state.get(), &ServerStatusState::changed, this, [&changes] { ++changes; });

        // Runs the event loop until the coroutine has finished, so everything below sees the final
        // state.
        QCoro::waitFor(state->startServer());

        QCOMPARE(state->isOnline, online);
        QCOMPARE(state->isBusy, false);
        QCOMPARE(state->serverProcess.has_value(), processSet);
        QCOMPARE(changes, redraws); // online and idle again in one redraw
        // Selects the rows that get as far as a launch. "Already running" and "asset missing" stop
        // before it, and the snapshot keeps its initial values there.
        if (!alreadyRunning && (besideClient || assetPresent)) {
            QVERIFY(busyAtLaunch);
            QVERIFY(!linkAtLaunch);              // the link is asked for after the launch
            QCOMPARE(consoleAtLaunch.size(), 1); // "found" or "extracted", nothing more yet
        }
        QCOMPARE(state->socket != nullptr, processSet); // the link is asked for once a server runs

        // Right for a server beside the client. An extracted copy has a path known only from the
        // launcher, which replaces this value below.
        QString serverPath = clientDir.path() + QStringLiteral("/server.exe");
        if (!besideClient && assetPresent) {
            QCOMPARE(world.launcher->launched.size(), 1);
            serverPath = world.launcher->launched.first();
            // A new directory straight inside the temporary directory, holding the asset's bytes.
            const QFileInfo copy(serverPath);
            QCOMPARE(copy.fileName(), QStringLiteral("server.exe"));
            // The first absolutePath() gives the copy's own directory, the second its parent,
            // which must be the temporary directory itself.
            QCOMPARE(QFileInfo(copy.absolutePath()).absolutePath(),
                     QFileInfo(QDir::tempPath()).absoluteFilePath());
            QFile file(serverPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), assetBytes);
            QVERIFY(copy.isExecutable());
            // The copy outlives the start, so the test clears it away. A failed check above
            // returns from the function, so this removal is reached only for a directory directly
            // inside the temporary one.
            QDir(copy.absolutePath()).removeRecursively();
        }
        // The launcher records successful launches only, hence the empty list when the launch
        // fails. A new row with a server beside the client but no asset would launch and need this
        // condition changed.
        if (alreadyRunning || !assetPresent || !launchFailure.isEmpty())
            QVERIFY(world.launcher->launched.isEmpty());
        // 4321 is the id the fake launcher hands out until a test sets another.
        if (processSet && !alreadyRunning)
            QCOMPARE(*state->serverProcess, 4321);
        // The id is stored only after a launch of its own that the settings store accepted.
        // Finding a server already running writes nothing.
        if (settingsFailure.isEmpty() && processSet && !alreadyRunning)
            QCOMPARE(world.settings->values.value(ServerStatusState::serverPidKey), 4321);
        else
            QVERIFY(!world.settings->values.contains(ServerStatusState::serverPidKey));

        // The success banner for a server found beside the client comes before the launch.
        if (besideClient && !alreadyRunning) {
            // Holds for the failing rows as well: with "launch fails" the banner is Success here
            // and Error by the end.
            QCOMPARE(bannerAtLaunch.kind, Expect::Success);
            QCOMPARE(bannerAtLaunch.text, QStringLiteral(" Client Start Successfully"));
        }
        const Outcome banner = currentBanner();
        QCOMPARE(banner.kind, bannerKind);
        // The system's own words for a missing file ("No such file or directory", "File not found.").
        QFile asset(world.asset);
        // Opens the asset again to get the system's own error text. Where the asset exists the
        // text is empty, and those rows have no placeholder for it.
        const QString notFound = asset.open(QIODevice::ReadOnly) ? QString() : asset.errorString();
        bannerText.replace(QStringLiteral("%ASSET%"), world.asset).replace(QStringLiteral("%NOT_FOUND%"), notFound);
        if (bannerKind != Expect::None)
            QCOMPARE(banner.text, bannerText);
        // Only the extracted or found path, the asset path and the error text vary between runs.
        // After the replacement the whole list is compared, so an extra or reordered line fails
        // too.
        for (QString &line : console)
            line.replace(QStringLiteral("%PATH%"), serverPath)
                .replace(QStringLiteral("%ASSET%"), world.asset)
                .replace(QStringLiteral("%NOT_FOUND%"), notFound);
        QCOMPARE(lines.lines, console);
    }

    // A start that fails after the launch must keep the process id, or the next tap would launch a
    // second server.
    void failureAfterLaunchLeavesProcessForNextTap()
    {
        QTemporaryDir clientDir;
        // The temporary QFile creates an empty file and closes it at the end of the statement.
        QFile(clientDir.filePath(QStringLiteral("server.exe"))).open(QIODevice::WriteOnly);
        FakeWorld world;
        world.clientDirectory = clientDir.path();
        world.settings->failure = QStringLiteral("disk full");
        auto state = makeState(world);
        QCoro::waitFor(state->startServer());
        QVERIFY(!state->isOnline);
        QCOMPARE(state->serverProcess, std::optional<qint64>(4321));

        // The settings store is still failing at this point, yet the state goes online: taking
        // over a running server does not depend on storing its id.
        state->onPowerTapped(); // status off: a start, which finds the process
        QTRY_VERIFY(state->isOnline);
        QCOMPARE(world.launcher->launched.size(), 1);
        QCOMPARE(currentBanner().text, QStringLiteral(" Client  is already running with PID: 4321"));
    }

    // A remembered id alone must not count as a running server. The state still holds 4321 when
    // the second start begins, and has to find out that this process is gone.
    void serverThatEndedIsLaunchedAgain()
    {
        QTemporaryDir clientDir;
        QFile(clientDir.filePath(QStringLiteral("server.exe"))).open(QIODevice::WriteOnly);
        FakeWorld world;
        world.clientDirectory = clientDir.path();
        auto state = makeState(world);
        QCoro::waitFor(state->startServer());
        QVERIFY(state->isOnline);

        // The server ends on its own; the link notices and the status turns off.
        world.launcher->running.clear();
        state->isOnline = false;
        // A different id tells the second launch from the first, in the state, in the store and on
        // the console.
        world.launcher->nextPid = 5555;
        // Capturing starts after the first launch, so its lines cannot be mistaken for those of
        // the second.
        ConsoleCapture lines;
        state->onPowerTapped();
        QTRY_VERIFY(state->isOnline);
        QCOMPARE(world.launcher->launched.size(), 2);
        QCOMPARE(state->serverProcess, std::optional<qint64>(5555));
        QCOMPARE(world.settings->values.value(ServerStatusState::serverPidKey), 5555);
        QCOMPARE(lines.lines.last(), QStringLiteral("✅ Server started with PID: 5555"));
        QVERIFY(!lines.lines.contains(QStringLiteral("Server is already running with PID: 4321")));
        QCOMPARE(currentBanner().text, QStringLiteral(" Client Start Successfully"));
    }

    // The check for a running process takes time, and taps can arrive before it answers. Only the
    // first may lead to a start.
    void tapsWhileCheckingTheServerLaunchOnce()
    {
        QTemporaryDir clientDir;
        QFile(clientDir.filePath(QStringLiteral("server.exe"))).open(QIODevice::WriteOnly);
        FakeWorld world;
        world.clientDirectory = clientDir.path();
        // Keeps the check open for 50 ms, so the second and third taps fall inside it.
        world.launcher->checkDelayMs = 50;
        auto state = makeState(world);
        state->serverProcess = 777; // launched earlier, ended since
        state->onPowerTapped();
        state->onPowerTapped();
        state->onPowerTapped();
        QTRY_VERIFY(state->isOnline);
        // Waits twice the length of the check, which gives a second start time to show up in the
        // counts below.
        QTest::qWait(100);
        QCOMPARE(world.launcher->checks, 1);
        QCOMPARE(world.launcher->launched.size(), 1);
    }

    // The argument lists are built as plain text and nothing is run, so this test works on every
    // platform.
    void windowsStopCommandLines()
    {
        // What cmd.exe runs on Windows, unchanged from the first release.
        QCOMPARE(platform::taskkillByImageName(QStringLiteral("server.exe")),
                 (QStringList{QStringLiteral("/c"), QStringLiteral("taskkill"), QStringLiteral("/IM"),
                              QStringLiteral("server.exe"), QStringLiteral("/F")}));
        // Ids are reused by the system. The filter on the image name keeps taskkill from ending
        // another program that has meanwhile been given the id 9001.
        QCOMPARE(platform::taskkillById(9001, QStringLiteral("server.exe")),
                 (QStringList{QStringLiteral("/c"), QStringLiteral("taskkill"), QStringLiteral("/PID"),
                              QStringLiteral("9001"), QStringLiteral("/F"), QStringLiteral("/FI"),
                              QStringLiteral("IMAGENAME eq server.exe")}));
    }

    // A command that outlives its limit must end in an exception that names the program and the
    // limit, here 200 ms written as "0.2 s".
    void commandThatHangsIsStoppedAtItsLimit()
    {
        // The failure as text (QCoro::waitFor does not hand an exception on).
        const auto attempt = []() -> QCoro::Task<QString> {
#ifdef Q_OS_WIN
            // Windows has no sleep program that runs with its input closed: a command line that never ends.
            const QString program = QStringLiteral("cmd.exe");
            // Counts from 0 to 1 in steps of 0, so the end is never reached.
            const QStringList arguments{QStringLiteral("/c"), QStringLiteral("for /l %i in (0,0,1) do rem")};
#else
            const QString program = QStringLiteral("sleep");
            // In seconds: longer than the limit of 200 ms and also longer than the 20 seconds
            // allowed at the end of the test.
            const QStringList arguments{QStringLiteral("30")};
#endif
            const std::chrono::milliseconds limit(200);
            try {
                co_await platform::runToEnd(program, arguments, limit);
            } catch (const std::exception &error) {
                co_return QString::fromUtf8(error.what());
            }
            // Reached only if the command ended in time. The empty text then fails the comparison
            // below.
            co_return QString();
        };
        QElapsedTimer clock;
        clock.start();
#ifdef Q_OS_WIN
        QCOMPARE(QCoro::waitFor(attempt()), QStringLiteral("cmd.exe did not finish within 0.2 s"));
#else
        QCOMPARE(QCoro::waitFor(attempt()), QStringLiteral("sleep did not finish within 0.2 s"));
#endif
        // The bound is generous for slow machines but still below the 30 seconds of the sleep, so
        // waiting for the command to end would be noticed.
        QVERIFY(clock.elapsed() < 20000); // not waited for to its end
    }

    // With the temporary folder gone, the start must fail with a clear reason and must not create
    // directories elsewhere.
    void missingTemporaryFolderCreatesNothing()
    {
        // The variable the system's temporary folder comes from.
#ifdef Q_OS_WIN
        const char *const tmpVariable = "TMP";
#else
        const char *const tmpVariable = "TMPDIR";
#endif
        // Remembered separately from the value, because qgetenv() returns an empty array both for
        // an unset variable and for one set to nothing.
        const bool hadTmp = qEnvironmentVariableIsSet(tmpVariable);
        const QByteArray savedTmp = qgetenv(tmpVariable);
        const QString missing = m_dir.filePath(QStringLiteral("no-such-folder"));
        qputenv(tmpVariable, missing.toUtf8());
        // Compared with a second listing at the end, to catch a copy written to the root, where a
        // path built on an empty directory name would lead.
        const QStringList rootBefore = QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden);

        FakeWorld world;
        // This directory does not exist, so no server is found beside the client and the start has
        // to turn to extraction.
        world.clientDirectory = m_dir.filePath(QStringLiteral("no-client-here"));
        auto state = makeState(world);
        ConsoleCapture lines;
        QCoro::waitFor(state->startServer());
        // Restored before the first check. A failing check returns at once and would leave the
        // changed variable to the tests that follow.
        if (hadTmp)
            qputenv(tmpVariable, savedTmp);
        else
            qunsetenv(tmpVariable);

        QVERIFY(world.launcher->launched.isEmpty());
        QVERIFY(!state->isBusy);
        QVERIFY(!state->isOnline);
        const QString reason = QStringLiteral("the temporary folder does not exist: ") + missing;
        QCOMPARE(lines.lines, QStringList{QStringLiteral("❌ Failed to start server: ") + reason});
        QCOMPARE(currentBanner().kind, Expect::Error);
        QCOMPARE(currentBanner().text, QStringLiteral("Failed to start server: ") + reason);
        QCOMPARE(QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden), rootBefore);
    }

    // Each row starts online with process 9001. The columns say how the kill commands and the
    // settings store behave and what must be left afterwards.
    void stop_data()
    {
        // One exit code for each kill command, in the order they are run: first by image name,
        // then by id.
        QTest::addColumn<QList<int>>("exitCodes");
        QTest::addColumn<bool>("pidStored");
        QTest::addColumn<QString>("killFailure");
        QTest::addColumn<QString>("settingsFailure"); // "operation: text"
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("processSet");
        QTest::addColumn<bool>("keyStays");
        // The commands that reached the killer, in order. An empty list means the stop failed
        // before any of them.
        QTest::addColumn<QStringList>("stops");
        QTest::addColumn<Expect>("bannerKind");
        QTest::addColumn<QString>("bannerText");
        QTest::addColumn<QStringList>("console");

        // The first command succeeds, so the one by id is not tried, and the stored id is removed.
        QTest::newRow("killed by image name")
            << QList<int>{0} << true << QString() << QString() << false << false << false
            << QStringList{QStringLiteral("image server.exe")} << Expect::Success
            << QStringLiteral("Server stopped successfully") << QStringList{};
        // The stop falls back to the stored id. The second command also exits with 128, yet the
        // row expects the status off, the process forgotten, no banner and the key still stored.
        QTest::newRow("no such image, id stored")
            << QList<int>{128, 128} << true << QString() << QString() << false << false << true
            << QStringList{QStringLiteral("image server.exe"), QStringLiteral("id 9001 server.exe")}
            << Expect::None << QString() << QStringList{QStringLiteral("Pid: 9001")};
        // The fallback takes its id from the settings store: the state itself still holds 9001
        // here, but without a stored id there is no second command.
        QTest::newRow("no such image, no id")
            << QList<int>{128} << false << QString() << QString() << true << true << false
            << QStringList{QStringLiteral("image server.exe")} << Expect::Error
            << QStringLiteral("Failed to stop server")
            << QStringList{QStringLiteral("❌ Failed to stop server.")};
        QTest::newRow("taskkill cannot start")
            << QList<int>{} << true << QStringLiteral("cmd.exe: not found") << QString() << true << true
            << true << QStringList{} << Expect::Error
            << QStringLiteral("Error stopping server: cmd.exe: not found")
            << QStringList{QStringLiteral("❌ Error stopping the server: cmd.exe: not found")};
        // No kill is recorded, so the stored id is read before the first command runs.
        QTest::newRow("settings store cannot be read")
            << QList<int>{0} << true << QString() << QStringLiteral("read: locked") << true << true << true
            << QStringList{} << Expect::Error << QStringLiteral("Error stopping server: locked")
            << QStringList{QStringLiteral("❌ Error stopping the server: locked")};
        // The kill went through, but the failed removal comes before the state is updated, so it
        // stays online and keeps its process.
        QTest::newRow("killed, but the id cannot be removed")
            << QList<int>{0} << true << QString() << QStringLiteral("remove: locked") << true << true << true
            << QStringList{QStringLiteral("image server.exe")} << Expect::Error
            << QStringLiteral("Error stopping server: locked")
            << QStringList{QStringLiteral("❌ Error stopping the server: locked")};
    }
    void stop()
    {
        QFETCH(QList<int>, exitCodes);
        QFETCH(bool, pidStored);
        QFETCH(QString, killFailure);
        QFETCH(QString, settingsFailure);
        QFETCH(bool, online);
        QFETCH(bool, processSet);
        QFETCH(bool, keyStays);
        QFETCH(QStringList, stops);
        QFETCH(Expect, bannerKind);
        QFETCH(QString, bannerText);
        QFETCH(QStringList, console);

        FakeWorld world;
        world.killer->exitCodes = exitCodes;
        world.killer->failure = killFailure;
        if (pidStored)
            world.settings->values.insert(ServerStatusState::serverPidKey, 9001);
        // Splits at the first ": ". For "read: locked" the operation is "read" and the text
        // "locked"; an empty column leaves both empty.
        world.settings->failingOperation = settingsFailure.section(QStringLiteral(": "), 0, 0);
        world.settings->failure = settingsFailure.section(QStringLiteral(": "), 1);
        ConsoleCapture lines;
        auto state = makeState(world);
        state->isOnline = true;
        state->serverProcess = 9001;
        bool busyDuringKill = false;
        // Busy is over again by the time the stop returns, so it is collected from the signals.
        // Once seen, it stays set.
        connect(state.get(), &ServerStatusState::changed, this, [&] { busyDuringKill |= state->isBusy; });

        QCoro::waitFor(state->stopServer());

        QVERIFY(busyDuringKill);
        QCOMPARE(state->isBusy, false);
        QCOMPARE(state->isOnline, online);
        QCOMPARE(state->serverProcess.has_value(), processSet);
        QCOMPARE(world.settings->values.contains(ServerStatusState::serverPidKey), keyStays);
        QCOMPARE(world.killer->stops, stops);
        const Outcome banner = currentBanner();
        QCOMPARE(banner.kind, bannerKind);
        if (bannerKind != Expect::None)
            QCOMPARE(banner.text, bannerText);
        QCOMPARE(lines.lines, console);
    }

    // The same button stops or starts depending on the status, and taps during a running stop must
    // be dropped, not queued: a queued one would start the server again.
    void powerTapsFollowTheStatusAndWaitForBusy()
    {
        FakeWorld world;
        world.killer->exitCodes = {0};
        // Keeps the stop running long enough for the second tap to fall inside it.
        world.killer->delayMs = 50;
        auto state = makeState(world);
        state->isOnline = true;
        state->onPowerTapped(); // a stop
        // Checked without returning to the event loop: the tap has to mark the state busy before
        // it first waits, or a quick second tap would get through.
        QCOMPARE(state->isBusy, true);
        state->onPowerTapped(); // ignored while the stop runs
        QTRY_VERIFY(!state->isBusy);
        QCOMPARE(world.killer->stops.size(), 1);
        QVERIFY(!state->isOnline);

        QTemporaryDir clientDir;
        QFile(clientDir.filePath(QStringLiteral("server.exe"))).open(QIODevice::WriteOnly);
        // Set long after the state was made, so the directory has to be looked up at each start.
        world.clientDirectory = clientDir.path();
        state->onPowerTapped(); // status off: a start
        QTRY_VERIFY(state->isOnline);
        QCOMPARE(world.launcher->launched.size(), 1);
    }

    void pcNameAndReceivedFolder()
    {
        FakeWorld world;
        auto state = makeState(world);
        QCOMPARE(state->getPcName(), QStringLiteral("DESK-42"));
        // The name is asked for on every call, so the change shows at once, and an empty name
        // falls back to "Unknown".
        world.computerName.clear();
        QCOMPARE(state->getPcName(), QStringLiteral("Unknown"));

        ConsoleCapture lines;
        // Only the path is set. The folder is created further down, between the first and the
        // second call.
        world.receivedFolder = m_dir.filePath(QStringLiteral("Norvadrop Received"));
        QCoro::waitFor(state->openReceivedFolder());
        QCOMPARE(lines.lines, QStringList{QStringLiteral("Folder does not exist")});
        QVERIFY(world.launcher->launched.isEmpty());
        QVERIFY(!QFileInfo::exists(world.receivedFolder)); // nothing is created

        QVERIFY(QDir().mkpath(world.receivedFolder));
        QCoro::waitFor(state->openReceivedFolder());
        QCOMPARE(world.launcher->launched, QStringList{QStringLiteral("file-manager")});
        QCOMPARE(world.launcher->arguments, QList<QStringList>{QStringList{world.receivedFolder}});
        // Still just the line from the first call: opening the folder successfully prints nothing.
        QCOMPARE(lines.lines.size(), 1);

        // A file manager that cannot be started is said on the console, and nothing else happens.
        world.launcher->failure = QStringLiteral("file-manager: No such file or directory");
        QCoro::waitFor(state->openReceivedFolder());
        QCOMPARE(lines.lines.last(),
                 QStringLiteral("❌ Failed to open the folder: file-manager: No such file or directory"));
        // Covers all three calls: problems with the folder go to the console and not to a banner.
        QVERIFY(m_banners->shown.isEmpty());
    }
};

// Creates an application object without a user interface. That is enough for the event loop which
// the coroutines, timers and QTRY checks need.
QTEST_GUILESS_MAIN(TestServerControl)
#include "tst_server_control.moc"
