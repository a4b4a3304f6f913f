// News while the user is not looking at the window: the taskbar flash and the tray's message, real ones, on a
// display with a tray host (tray/with_tray.sh).
#include "fake_services.h"
#include "notifications/banner.h"
#include "notifications/desktop_news.h"
#include "notifications/notification_class.h"
#include "screens/server_status.h"
#include "shell/main_window.h"
#include "shell/navigation_stack.h"
#include "tools/connect_phone/connect_phone.h"
#include "tools/tools.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace norva;
using namespace norva::testing;

namespace {

// The message the tray shows beside its icon, when one shows: Qt's own balloon, without a session bus. On
// Windows the system draws it (a toast), out of the test's sight: there the icon stands for it.
QObject *shownMessage(DesktopNews *news, const QString &text)
{
#ifdef Q_OS_WIN
    Q_UNUSED(text);
    return news->trayIcon() && news->trayIcon()->isVisible() ? news->trayIcon() : nullptr;
#else
    Q_UNUSED(news);
#endif
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || qstrcmp(top->metaObject()->className(), "QBalloonTip") != 0)
            continue;
        for (const QLabel *label : top->findChildren<QLabel *>())
            if (label->text().contains(text))
                return top;
    }
    return nullptr;
}

// A click on the message: on the balloon; on Windows the system's own click on its toast reaches the icon
// as messageClicked.
void clickMessage(QObject *message)
{
    if (auto *tray = qobject_cast<QSystemTrayIcon *>(message))
        emit tray->messageClicked();
    else
        QTest::mouseClick(static_cast<QWidget *>(message), Qt::LeftButton, {}, QPoint(10, 10));
}

} // namespace

class TestDesktopNews : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_clientDir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QWidget> m_other;
    QList<QWidget *> m_flashed;
    bool m_tray = false;

    // The window with `home` in it, shown and active.
    void open(QWidget *home)
    {
        m_window = std::make_unique<MainWindow>(home);
        m_window->whenReady([this] { m_window->show(); });
        QTRY_VERIFY(m_window->isVisible());
        m_window->activateWindow();
        QTRY_VERIFY(m_window->isActiveWindow());
    }

    DesktopNews *newsFor(QWidget *widget)
    {
        auto *news = new DesktopNews(widget, widget);
        news->flash = [this](QWidget *window) { m_flashed << window; };
        return news;
    }

    // The user looks elsewhere: the window minimised, or another window in front of it.
    void lookAway(bool minimise)
    {
        if (minimise) {
            m_window->showMinimized();
            QTRY_VERIFY(m_window->isMinimized());
        } else {
            m_other = std::make_unique<QWidget>();
            m_other->resize(300, 200);
            m_other->show();
            m_other->activateWindow();
            if (!QTest::qWaitFor([this] { return m_other->isActiveWindow() && !m_window->isActiveWindow(); }, 5000))
                QSKIP("this window system does not move activation to the other window (wine without a desktop)");
        }
        QVERIFY(!m_window->isActiveWindow() || m_window->isMinimized());
    }

private slots:
    void initTestCase()
    {
        AppTextStyles::loadFonts();
        QVERIFY(putServerBeside(m_clientDir.path()));
        // Without a tray (Qt's offscreen platform, a prefix without one) the flash is still told.
        m_tray = QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000);
        if (qEnvironmentVariableIsSet("NORVA_EXPECT_TRAY"))
            QVERIFY2(m_tray, "the display's tray host is not there");
        if (!m_tray)
            qWarning("no tray host on this display: the messages are not checked (tray/with_tray.sh gives one)");
    }

    void cleanup()
    {
        if (Banner *banner = Notifications::currentBanner())
            banner->removeNow();
        m_other.reset();
        m_window.reset();
        m_flashed.clear();
    }

    // The banners tell a user who looks at the window: nothing more, and no tray icon made for it.
    void nothingWhileLookedAt()
    {
        auto *home = new QWidget;
        open(home);
        DesktopNews *news = newsFor(home);
        QVERIFY(news->isLookedAt());
        QVERIFY(!news->tell(QStringLiteral("IMG_0042.jpg received from the phone")));
        QVERIFY(m_flashed.isEmpty());
        QVERIFY(!news->trayIcon()); // not made until something must be told
    }

    void toldWhileLookingAway_data()
    {
        QTest::addColumn<bool>("minimise");
        QTest::newRow("minimised") << true;
        QTest::newRow("behind another window") << false;
    }
    // The same news twice before the user looks is told once (a phone's text changes with its keystrokes).
    void sameNewsIsToldOnceUntilLookedAt()
    {
        auto *home = new QWidget;
        open(home);
        DesktopNews *news = newsFor(home);
        lookAway(true);
        const QString text = QStringLiteral("Text received from the phone");
        QVERIFY(news->tell(text));
        QVERIFY(!news->tell(text));
        QVERIFY(news->tell(QStringLiteral("A phone connected: 10.77.0.2")));
        QCOMPARE(m_flashed.size(), 2);
        m_window->showNormal();
        m_window->activateWindow();
        QTRY_VERIFY(m_window->isActiveWindow());
        lookAway(true);
        QVERIFY(news->tell(text)); // looked at meanwhile: news again
    }

    void toldWhileLookingAway()
    {
        QFETCH(bool, minimise);
        auto *home = new QWidget;
        open(home);
        DesktopNews *news = newsFor(home);
        lookAway(minimise);
        int opened = 0;
        const QString message = QStringLiteral("IMG_0042.jpg received from the phone");
        QVERIFY(news->tell(message, [&opened] { ++opened; }));
        QCOMPARE(m_flashed, QList<QWidget *>{m_window.get()});
        if (!m_tray) {
            QVERIFY(!news->trayIcon());
            QSKIP("no tray here: the message and its click are checked where there is one");
        }
        QVERIFY(news->trayIcon());
        QTRY_VERIFY(news->trayIcon()->isVisible());
        QObject *shown = nullptr;
        QTRY_VERIFY((shown = shownMessage(news, message)));
        // A click on the message brings the window forward and opens what tells more.
        clickMessage(shown);
        QTRY_VERIFY(!m_window->isMinimized() && m_window->isVisible());
        QTRY_VERIFY(m_window->isActiveWindow()); // in front of the other one too
        QCOMPARE(opened, 1);
    }

    // The dashboard tells what its state hears: a file that landed, while the window is minimised; the
    // message's click opens Connect a Phone, whose "Received today" lists it.
    void dashboardTellsLandedFiles()
    {
        FakeWorld world;
        world.clientDirectory = m_clientDir.path();
        auto *state = new ServerStatusState(world.services());
        state->serverUrl = unusedServerUrl;
        auto *dashboard = new ServerStatus(state, dashboardTools());
        open(dashboard);
        QTRY_VERIFY(state->isOnline);
        dashboard->news()->flash = [this](QWidget *window) { m_flashed << window; };
        QSignalSpy told(dashboard->news(), &DesktopNews::told);
        emit state->phoneActivity->fileReceived(QStringLiteral("shown.jpg"));
        QCOMPARE(told.count(), 0); // the window is looked at: the banner tells
        lookAway(true);
        QTRY_VERIFY_WITH_TIMEOUT(!Notifications::currentBanner(), 10000);
        // Told once the pause after the last banner is over.
        emit state->phoneActivity->fileReceived(QStringLiteral("IMG_0042.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(told.count(), 1, ServerStatusState::receivedGapMs + 5000);
        QCOMPARE(told.first().first().toString(), QStringLiteral("IMG_0042.jpg received from the phone"));
        QCOMPARE(m_flashed, QList<QWidget *>{m_window.get()});
        if (!m_tray)
            QSKIP("no tray here: the message and its click are checked where there is one");
        QObject *shown = nullptr;
        QTRY_VERIFY((shown = shownMessage(dashboard->news(), QStringLiteral("IMG_0042.jpg received from the phone"))));
        clickMessage(shown);
        QTRY_VERIFY(!m_window->isMinimized());
        QTRY_VERIFY(qobject_cast<ConnectPhone *>(m_window->navigation()->top()));
    }
};

QTEST_MAIN(TestDesktopNews)
#include "tst_desktop_news.moc"
