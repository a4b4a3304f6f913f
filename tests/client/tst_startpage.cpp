/*
 * Checks that the start page lets the user on to the dashboard only when the network check passes,
 * and that the host makes that switch once. The output of ipconfig comes from a source passed to
 * the page's state, so the tests choose between a connected PC, empty output and a command that
 * fails. A press starts the check as a coroutine; its result reaches either the start callback or
 * the notifier, which shows a banner. Banners are looked up through a shared static call, so each
 * test has to leave none behind.
 */
#include "console_capture.h"
#include "notifications/banner.h"
#include "notifications/notification_class.h"
#include "screens/all_page.h"
#include "screens/startpage.h"

#include <QCoroSignal>
#include <QLabel>
#include <QTest>

#include <stdexcept>

using namespace norva;

namespace {

const QString connected =
    QStringLiteral("Ethernet adapter Ethernet:\r\n\r\n   IPv4 Address. . . . . . . . . . . : 192.168.1.23\r\n"
                   "   Default Gateway . . . . . . . . . : 192.168.1.1\r\n");

StartPageState::IpconfigSource fixed(QString output)
{
    // A coroutine does not copy the captures of its lambda into its own frame: the output lives in
    // the returned callable, which must therefore outlive each task it starts.
    return [output]() -> QCoro::Task<QString> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(10); // like a real process, the answer comes on a later turn of the loop
        co_await qCoro(&timer, &QTimer::timeout); // the signal: QCoro's Windows DLL lacks the timer awaiter
        co_return output;
    };
}

StartPageState::IpconfigSource failing()
{
    return []() -> QCoro::Task<QString> {
        // Thrown inside a coroutine, so the exception is kept in the task and comes out where the
        // task is awaited, not at the call.
        throw std::runtime_error("cmd.exe could not be started: No such file or directory");
        // Never reached, but without a co_return the lambda would be an ordinary function and
        // would throw straight into its caller.
        co_return QString();
    };
}

} // namespace

class TestStartPage : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Runs after each test, failed ones included. A banner still showing would be found by the
        // next test's currentBanner().
        if (Banner *banner = Notifications::currentBanner())
            banner->removeNow();
    }

    void startButtonDecides_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("passes");
        QTest::newRow("network") << connected << true;
        QTest::newRow("no network") << QString() << false;
    }
    void startButtonDecides()
    {
        QFETCH(QString, output);
        QFETCH(bool, passes);
        QList<int> calls;
        QWidget window;
        window.resize(850, 550);
        auto *page = new StartPage([&calls](int index) { calls << index; }, new StartPageState(fixed(output)),
                                   &window);
        page->resize(850, 519);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(page->startButton(), Qt::LeftButton);
        if (passes) {
            // The answer takes at least one timer turn, so the callback is polled for; the index 1
            // is the dashboard page.
            QTRY_COMPARE(calls, QList<int>{1});
            QVERIFY(!Notifications::currentBanner());
        } else {
            QTRY_VERIFY(Notifications::currentBanner());
            QCOMPARE(Notifications::currentBanner()->message(),
                     QStringLiteral("This PC is not on a Network "));
            QCOMPARE(Notifications::currentBanner()->kind(), Banner::Kind::Error);
            // The banner belongs to the window and not to the page it was asked from.
            QCOMPARE(Notifications::currentBanner()->parentWidget(), &window);
            QVERIFY(calls.isEmpty());
        }
    }

    void commandThatCannotRunIsReportedOnce()
    {
        ConsoleCapture console;
        bool started = false;
        StartPageState state(failing());
        QWidget page;
        state.setNotifier(std::make_shared<BannerNotifier>(&page));
        // waitFor would rethrow an exception leaving the task, so reaching the next line shows
        // that the press handled it itself.
        QCoro::waitFor(state.onStartPressed([&started](int) { started = true; }));
        QCOMPARE(console.lines.size(), 1);
        QVERIFY2(console.lines[0].contains(QStringLiteral("cmd.exe could not be started")),
                 qPrintable(console.lines[0]));
        QVERIFY(!started);
        // A command that cannot run says nothing about the network, so the message about a missing
        // network must not appear.
        QVERIFY(!Notifications::currentBanner());
    }

    void hostSwitchesToDashboardOnce()
    {
        int dashboards = 0;
        // Counts how often the host builds the dashboard; building it twice would discard the
        // first one with its state.
        AllPage host([&dashboards](QWidget *parent) {
            ++dashboards;
            return new QLabel(QStringLiteral("dashboard"), parent);
        });
        host.resize(848, 547);
        QPointer<StartPage> start = qobject_cast<StartPage *>(host.currentPage());
        QVERIFY(start);
        QCOMPARE(host.state()->pageIndex, 0);

        // Laying out page 0 again keeps the start page and its state.
        StartPageState *startState = start->state();
        // Announces a change although the index is still 0. The host must compare and keep the
        // page instead of rebuilding it.
        emit host.state()->changed();
        QCOMPARE(host.currentPage(), start.data());
        QCOMPARE(start->state(), startState);

        host.state()->onStart(1);
        QCOMPARE(host.state()->pageIndex, 1);
        QCOMPARE(dashboards, 1);
        QPointer<QWidget> dashboard = host.currentPage();
        QCOMPARE(qobject_cast<QLabel *>(dashboard.data())->text(), QStringLiteral("dashboard"));
        // The old page may be deleted on a later turn, since the switch can come from a callback
        // of that very page.
        QTRY_VERIFY(!start);

        // A late second check that passes changes nothing.
        host.state()->onStart(1);
        QCOMPARE(dashboards, 1);
        QCOMPARE(host.currentPage(), dashboard.data());
    }

    void twoQuickPressesSwitchOnce()
    {
        int dashboards = 0;
        AllPage host([&dashboards](QWidget *parent) {
            ++dashboards;
            return new QWidget(parent);
        });
        auto *start = qobject_cast<StartPage *>(host.currentPage());
        QVERIFY(start);
        // Both checks run and each acts on its own result, through the host's callback.
        StartPageState checks(fixed(connected));
        checks.setNotifier(std::make_shared<BannerNotifier>(start));
        const OnStart onStart = [&host](int i) { host.state()->onStart(i); };
        // QCoro tasks start running when called, so both checks are already waiting on their 10 ms
        // timers when these two lines are done.
        QCoro::Task<> first = checks.onStartPressed(onStart);
        QCoro::Task<> second = checks.onStartPressed(onStart);
        Q_UNUSED(first);
        Q_UNUSED(second);
        QTRY_COMPARE(host.state()->pageIndex, 1);
        // Well past both 10 ms timers, so the second check has also reported before the dashboards
        // are counted.
        QTest::qWait(50);
        QCOMPARE(dashboards, 1);
    }
};

QTEST_MAIN(TestStartPage)
#include "tst_startpage.moc"
