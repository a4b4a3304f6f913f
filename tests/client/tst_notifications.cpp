/*
 * Shows banners over a real window and checks their look, place, timing, reaction to a press,
 * stacking and text. A banner is raised through a Notifications object and then fetched with the
 * static currentBanner. It goes from Entering to Shown, Leaving and Removed, and a press during
 * the entry skips Shown. Timing and text scale are static settings that outlast a test, so init
 * and cleanup reset them around each one.
 */
#include "notifications/banner.h"
#include "notifications/notification_class.h"
#include "shell/navigation_stack.h"
#include "system/styles.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "stand_in_screens.h"

using namespace norva;

namespace {

using Phase = Banner::Phase;

} // namespace

class TestNotifications : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_window;
    // Created in init with the window as its parent and not deleted here. Don't use it once
    // cleanup has reset the window.
    NavigationStack *m_stack = nullptr;

private slots:
    void initTestCase() { AppTextStyles::loadFonts(); }

    void init()
    {
        // Puts back the normal durations after tests that shorten them.
        // pressDuringEntrySendsItAwayWithoutTimer relies on the long entry.
        Banner::setTiming({});
        m_window = std::make_unique<QWidget>();
        m_window->resize(850, 550);
        m_stack = new NavigationStack(new QWidget, m_window.get());
        m_stack->resize(850, 550);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        // The banner goes before the window that is its parent, and the next test starts without
        // one.
        if (Banner *banner = Notifications::currentBanner())
            banner->removeNow();
        m_window.reset();
        AppTextStyles::setTextScaleFactor(0);
    }

    void looks_data()
    {
        QTest::addColumn<bool>("error");
        // Alpha comes first: B3 is 179 of 255, about 70 % opaque.
        QTest::addColumn<quint32>("background");
        QTest::addColumn<int>("weight");
        QTest::newRow("error") << true << 0xB3F44336u << int(QFont::Bold);
        QTest::newRow("success") << false << 0xB3009688u << int(QFont::Medium);
    }
    void looks()
    {
        QFETCH(bool, error);
        QFETCH(quint32, background);
        QFETCH(int, weight);
        Notifications notifications;
        if (error)
            notifications.showErrorNotification(QStringLiteral("Failed to stop server"), m_stack);
        else
            notifications.showSuccessNotification(QStringLiteral("Server stopped successfully"), m_stack);
        Banner *banner = Notifications::currentBanner();
        QVERIFY(banner);
        // The stack was passed in, but the banner hangs on the window itself, which lets it lie
        // above all screens in the stack.
        QCOMPARE(banner->parentWidget(), m_window.get());
        QCOMPARE(banner->background().rgba(), background);
        QCOMPARE(AppTextStyles::weightOf(banner->messageFont()), int(weight));
        // The width is 850 less 10 on either side. The start position follows from the height: the
        // top is at 10 - 33 = -23, so the lower edge is at 10. QRect::bottom() gives the last row,
        // 9, hence the + 1 below.
        QCOMPARE(banner->restingRect(), QRect(10, 10, 830, 33));
        // Starts one banner height above its place: only its lowest 10 show.
        QCOMPARE(banner->geometry().bottom() + 1, 10);
        QCOMPARE(banner->shownLines(), QStringList{banner->message()});
    }

    void secondBannerReplacesFirstAtOnce()
    {
        Notifications().showErrorNotification(QStringLiteral("first"), m_stack);
        // A QPointer, because the banner is deleted during the test and the pointer must then read
        // as null.
        QPointer<Banner> first = Notifications::currentBanner();
        Notifications().showSuccessNotification(QStringLiteral("second"), m_stack);
        // The first banner is removed and hidden at once, but its object lives until the event
        // loop runs. That is why it can still be asked here, and why its end is waited for below.
        QCOMPARE(first->phase(), Phase::Removed);
        QVERIFY(!first->isVisible());
        QCOMPARE(Notifications::currentBanner()->message(), QStringLiteral("second"));
        QCOMPARE(Notifications::currentBanner()->phase(), Phase::Entering);
        QTRY_VERIFY(!first); // gone for good
    }

    void untouchedBannerLifecycle()
    {
        // The same sequence as 1200 + 3000 + 550 ms, ten times faster.
        Banner::setTiming({120, 300, 55, 20});
        // Started before the banner is shown, so the elapsed time can't come out shorter than the
        // banner's own and the lower bounds hold on a slow machine.
        QElapsedTimer clock;
        clock.start();
        Notifications().showErrorNotification(QStringLiteral("This PC is not on a Network "), m_stack);
        QPointer<Banner> banner = Notifications::currentBanner();
        // Attached after the banner has begun to enter, so Entering is not recorded and three
        // changes remain.
        QSignalSpy phases(banner.data(), &Banner::phaseChanged);
        QVERIFY(!banner->displayTimerActive()); // the timer waits for the entry
        // A coarse timer may fire 5 % late: 150 ms of lingering on the real 3 s.
        QCOMPARE(banner->displayTimerType(), Qt::PreciseTimer);
        QTRY_COMPARE_WITH_TIMEOUT(banner->phase(), Phase::Shown, 2000);
        QVERIFY(clock.elapsed() >= 120);
        QCOMPARE(banner->geometry(), banner->restingRect());
        QVERIFY(banner->displayTimerActive());
        QTRY_VERIFY_WITH_TIMEOUT(!banner, 5000);
        QVERIFY(clock.elapsed() >= 120 + 300 + 55);
        QCOMPARE(phases.count(), 3);
        QCOMPARE(phases.at(0).at(0).value<Phase>(), Phase::Shown);
        QCOMPARE(phases.at(1).at(0).value<Phase>(), Phase::Leaving);
        QCOMPARE(phases.at(2).at(0).value<Phase>(), Phase::Removed);
        QVERIFY(!Notifications::currentBanner());
    }

    void pressDuringEntrySendsItAwayWithoutTimer()
    {
        Notifications().showSuccessNotification(QStringLiteral("Server stopped successfully"), m_stack);
        QPointer<Banner> banner = Notifications::currentBanner();
        QSignalSpy phases(banner.data(), &Banner::phaseChanged);
        QTest::qWait(100);
        QCOMPARE(banner->phase(), Phase::Entering);
        // Near the lower edge, because the upper part is still outside the window during the
        // entry. With a height of 33 this is row 28, within the lowest 10 rows that show from the
        // start.
        const QPoint inside(banner->width() / 2, banner->height() - 5);
        QTest::mousePress(banner.data(), Qt::LeftButton, {}, inside);
        // Waits until the press has visibly taken effect before letting go.
        QTRY_VERIFY(banner->pressScale() < 1.0);
        QTest::mouseRelease(banner.data(), Qt::LeftButton, {}, inside);
        // Leaves 200 ms after the release, long before the 1.2 s entry and its 3 s would have passed.
        QTRY_VERIFY_WITH_TIMEOUT(!banner, 1500);
        QCOMPARE(phases.first().at(0).value<Phase>(), Phase::Leaving);
        for (const auto &change : phases)
            QVERIFY(change.at(0).value<Phase>() != Phase::Shown);
    }

    void pressShrinksTowards96Percent()
    {
        // A short entry reaches Shown quickly, and 10 s of display keep the timer from removing
        // the banner while it is held down.
        Banner::setTiming({10, 10000, 55, 200});
        Notifications().showErrorNotification(QStringLiteral("x"), m_stack);
        Banner *banner = Notifications::currentBanner();
        QTRY_COMPARE(banner->phase(), Phase::Shown);
        QTest::mousePress(banner, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE(banner->pressScale(), 0.96);
        QCOMPARE(banner->phase(), Phase::Shown); // a press alone does not dismiss
    }

    void showsAbovePushedScreens()
    {
        m_stack->push<ToolScreen>([] { return new ToolScreen; });
        Notifications().showErrorNotification(QStringLiteral("over the tool"), m_stack->top());
        Banner *banner = Notifications::currentBanner();
        QTRY_COMPARE_WITH_TIMEOUT(banner->phase(), Phase::Shown, 3000);
        // Taken once the banner is at rest, so the same point stays valid for the checks after the
        // push and after going back.
        const QPoint centre = banner->geometry().center();
        QCOMPARE(m_window->childAt(centre), banner);
        // Screens pushed or closed while it shows stay beneath it.
        m_stack->push<OtherScreen>([] { return new OtherScreen; });
        QTest::qWait(50);
        QCOMPARE(m_window->childAt(centre), banner);
        m_stack->back();
        QCOMPARE(m_window->childAt(centre), banner);
    }

    void longMessageEndsInEllipsisOnSecondLine()
    {
        QString message;
        for (int i = 0; i < 60; ++i)
            message += QStringLiteral("word%1 ").arg(i);
        Notifications().showErrorNotification(message, m_stack);
        const QStringList lines = Notifications::currentBanner()->shownLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("word0 ")));
        QVERIFY2(lines[1].endsWith(QStringLiteral("…")), qPrintable(lines[1]));
        const QFontMetricsF metrics(Notifications::currentBanner()->messageFont());
        // The ellipsis has to fit within the text's width of 830 - 48 = 782, not be added beyond
        // it.
        QVERIFY(metrics.horizontalAdvance(lines[1]) <= 830 - 48);
    }

    void textSizeIgnoresSystemSetting()
    {
        // Set before the banner is made. If the factor were applied, the size would be 12 x 1.5 =
        // 18.
        AppTextStyles::setTextScaleFactor(1.5);
        Notifications().showErrorNotification(QStringLiteral("x"), m_stack);
        QCOMPARE(QFontInfo(Notifications::currentBanner()->messageFont()).pixelSize(), 12);
    }
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
