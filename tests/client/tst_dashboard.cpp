// The dashboard widget, drawn from its state, with the outside world faked.
#include "console_capture.h"
#include "fake_services.h"
#include "notifications/banner.h"
#include "notifications/notification_class.h"
#include "screens/dashboard_parts.h"
#include "screens/server_status.h"
#include "tools/tools.h"
#include "shell/navigation_stack.h"
#include "tools/connect_phone/connect_phone.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace norva;
using namespace norva::testing;

namespace {

// Stands in for a tool screen until the real ones exist.
class StandInTool : public QWidget
{
    Q_OBJECT
public:
    explicit StandInTool(norva::sio::Socket *link) : link(link) {}
    // Borrowed: it is kept only so that a test can compare it with the dashboard's own pointer,
    // and is neither used nor deleted here.
    norva::sio::Socket *link;
};

// Reads the palette role that QLabel draws plain text with, so a test can check a colour without
// rendering the label.
QColor textColour(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

} // namespace

// QTest runs the private slots as tests: initTestCase once, then each test, once per row where a
// function of the same name ending in _data supplies rows, with cleanup after each run. Helpers
// such as makeDashboard and whiteShare stay out of the slots section so that they are not run as
// tests.
class TestDashboard : public QObject
{
    Q_OBJECT
private:
    // Filled once by initTestCase and shared by the tests, so what one test leaves in it is there
    // for the next. It goes when the test object does.
    QTemporaryDir m_clientDir;
    // Owns the window and, through Qt's parent links, the widgets on it; cleanup resets it, so
    // each test and each data row starts with a new one.
    std::unique_ptr<QWidget> m_window;
    // Set anew by makeDashboard and meant for use only within the test that called it, as cleanup
    // destroys the window.
    NavigationStack *m_stack = nullptr;

    using Opens = QMap<QString, std::function<void(NavigationStack &, const ToolContext &)>>;

    // A dashboard on a window, with a server "beside the client" that launches unless told otherwise. Its
    // tiles are the application's; only those named in `opens` open something, and that is what they open.
    ServerStatus *makeDashboard(FakeWorld &world, const Opens &opens = {})
    {
        ServerStatus::Tools tools = dashboardTools();
        // A tool not named in `opens` gets an empty function, which replaces the application's
        // own. With only "textSync" given, the upload and connect tiles stay on the dashboard but
        // open nothing; with the default `{}` that holds for them all.
        for (DashboardTool &tool : tools)
            tool.open = opens.value(tool.id);
        world.clientDirectory = m_clientDir.path();
        auto *state = new ServerStatusState(world.services());
        // Must be set before the ServerStatus below is built, because building it already starts
        // the launch and asks for the link.
        state->serverUrl = unusedServerUrl;
        m_window = std::make_unique<QWidget>();
        // The geometry checks count on this size: 0.04 * 850 for the power control's inner width,
        // 0.01 * 550 for the gap above it, 850 - 2 * 10 for the banner's width. Change it here and
        // those numbers must change too.
        m_window->resize(850, 550);
        auto *dashboard = new ServerStatus(state, std::move(tools), m_window.get());
        m_stack = new NavigationStack(dashboard, m_window.get());
        m_stack->resize(850, 550);
        // Shown last, with the stack already in place: a child added to a visible window stays
        // hidden until it is shown itself.
        m_window->show();
        return dashboard;
    }

private slots:
    void initTestCase()
    {
        AppTextStyles::loadFonts();
        QVERIFY(putServerBeside(m_clientDir.path()));
    }
    void cleanup()
    {
        // The banner goes before the window because it is a child of it, and so that the next test
        // does not find an old message as the current one. This runs after a failed test too.
        if (Banner *banner = Notifications::currentBanner())
            banner->removeNow();
        m_window.reset();
    }

    // While files land, "received" banners leave the way out free: after each one has gone, a pause without
    // one; what lands meanwhile is told in the next, "verified" kept when every one was.
    void receivedBannersLeaveAPause_data()
    {
        QTest::addColumn<bool>("secondVerified");
        QTest::addColumn<QString>("grouped");
        // The flag is for c.jpg alone; b.jpg is verified in both rows. One unverified file is
        // enough to drop "and verified" for the whole group.
        QTest::newRow("all verified") << true << QStringLiteral("2 files received and verified: b.jpg and c.jpg");
        QTest::newRow("one not verified") << false << QStringLiteral("2 files received: b.jpg and c.jpg");
    }
    void receivedBannersLeaveAPause()
    {
        QFETCH(bool, secondVerified);
        QFETCH(QString, grouped);
        const BannerTiming saved = Banner::timing();
        // Shown longer than files take to follow each other, as a real banner is.
        Banner::setTiming({100, 4500, 100, 50});
        // The timing is shared by all banners, so it has to be put back even when a check fails:
        // QVERIFY and QCOMPARE return from the function at once, and the guard still runs then.
        const auto restore = qScopeGuard([saved] { Banner::setTiming(saved); });
        FakeWorld world;
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(dashboard->state()->isOnline);
        PhoneActivity *phones = dashboard->state()->phoneActivity;
        emit phones->fileReceived(QStringLiteral("a.jpg"), true);
        // The banner deletes itself in its own time, so a plain pointer could be left dangling
        // during the long wait below; QPointer turns null instead. The message is checked next
        // because the banner of the successful start may have been the current one until now.
        QPointer<Banner> first = Notifications::currentBanner();
        QVERIFY(first);
        QCOMPARE(first->message(), QStringLiteral("File received and verified: a.jpg"));
        // Invalid until the first banner reports Removed, which lets the isValid check below tell
        // "gone long ago" from "never seen going".
        QElapsedTimer sinceGone;
        connect(first, &Banner::phaseChanged, this, [&sinceGone](Banner::Phase phase) {
            if (phase == Banner::Phase::Removed)
                sinceGone.start();
        });
        // Both arrive while the first banner still shows and with no turn of the event loop
        // between them, so they have to wait and end up in one group.
        emit phones->fileReceived(QStringLiteral("b.jpg"), true);
        emit phones->fileReceived(QStringLiteral("c.jpg"), secondVerified);
        QCOMPARE(Notifications::currentBanner(), first.data()); // not replaced while it can be read
        // The first half of the condition matters: during the pause there is no current banner,
        // and null also differs from `first` while that one still exists. The long limit is needed
        // as the 4500 ms in the timing and the pause together would not fit QTRY_VERIFY's usual 5
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(Notifications::currentBanner() && Notifications::currentBanner() != first, 30000);
        QVERIFY(sinceGone.isValid());
        // A lower bound only: a slow machine makes the pause longer, never shorter.
        QVERIFY2(sinceGone.elapsed() >= ServerStatusState::receivedGapMs - 5, qPrintable(QString::number(sinceGone.elapsed())));
        QCOMPARE(Notifications::currentBanner()->message(), grouped);
    }

    // The texts of a group, with and without "verified".
    void receivedTextNamesTheGroup_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("text");
        const QStringList one{QStringLiteral("IMG_0042.jpg")};
        const QStringList three{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
        QTest::newRow("one") << one << false << QStringLiteral("File received: IMG_0042.jpg");
        QTest::newRow("one, verified") << one << true << QStringLiteral("File received and verified: IMG_0042.jpg");
        // From three names on, only the first is spelled out and the rest are counted: 3 names
        // give "a.jpg and 2 more". Two names are both written out, as receivedBannersLeaveAPause
        // expects.
        QTest::newRow("three") << three << false << QStringLiteral("3 files received: a.jpg and 2 more");
        QTest::newRow("three, verified") << three << true << QStringLiteral("3 files received and verified: a.jpg and 2 more");
    }
    void receivedTextNamesTheGroup()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, verified);
        QFETCH(QString, text);
        // Called on the class, so the wording is checked without a window, a world or a server.
        QCOMPARE(ServerStatusState::receivedText(names, verified), text);
    }

    void creationLaunchesAndConnects()
    {
        FakeWorld world;
        // Holds the launch back long enough for the checks right after makeDashboard to see it
        // still running.
        world.launcher->delayMs = 50;
        ServerStatus *dashboard = makeDashboard(world);
        // The launch is under way; the dashboard has asked for the link meanwhile.
        QCOMPARE(dashboard->state()->isBusy, true);
        QVERIFY(dashboard->powerControl()->isBusy()); // the spinner
        // Being busy has no status text of its own: until the launch succeeds the label reads as
        // off. The leading space is part of the text and has to match.
        QCOMPARE(dashboard->statusLabel()->text(), QStringLiteral(" TURNED OFF"));
        QVERIFY(dashboard->state()->socket);
        QTRY_VERIFY(dashboard->state()->isOnline);
        QVERIFY(!dashboard->powerControl()->isBusy());
        // Comparing the whole list proves that there was exactly one launch and that it used the
        // server lying in the client's directory.
        QCOMPARE(world.launcher->launched, QStringList{m_clientDir.path() + QStringLiteral("/server.exe")});
        QVERIFY(dashboard->state()->socket);
        QCOMPARE(dashboard->statusLabel()->text(), QStringLiteral(" ONLINE"));
        // Its banner spans the window it lives in.
        Banner *banner = Notifications::currentBanner();
        QVERIFY(banner);
        QCOMPARE(banner->message(), QStringLiteral(" Client Start Successfully"));
        QCOMPARE(banner->parentWidget(), m_window.get());
        // 10 px are left free on each side of the 850 px window: 850 - 2 * 10 = 830.
        QCOMPARE(banner->restingRect(), QRect(10, 10, 830, 33));
    }

    // How much of `area` of the control's first frame is drawn in (near) white, 0 to 1.
    static qreal whiteShare(const QImage &frame, const QRect &area)
    {
        // Counts pixels with a grey value above 200 of 255. `area` must not be empty, or the
        // division has no meaning, and must lie inside the frame. QRect's bottom and right are its
        // last row and column, hence the `<=` in the loops.
        int white = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                white += qGray(frame.pixel(x, y)) > 200 ? 1 : 0;
        return qreal(white) / (area.width() * area.height());
    }

    void powerControlShowsItsLookFromTheFirstFrame_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("spinner while the launch runs") << true;
        QTest::newRow("power picture after a failed start") << false;
    }
    void powerControlShowsItsLookFromTheFirstFrame()
    {
        QFETCH(bool, busy);
        FakeWorld world;
        // The launch fails in both rows. The spinner row looks before the 100 ms are over, the
        // other one waits until the failure has arrived.
        world.launcher->failure = QStringLiteral("cannot execute");
        world.launcher->delayMs = 100;
        ServerStatus *dashboard = makeDashboard(world);
        // The spinner row must not wait here: that would let the launch end and take the spinner
        // away before it is checked.
        if (!busy)
            QTRY_VERIFY(!dashboard->state()->isBusy);
        PowerControl *power = dashboard->powerControl();
        QCOMPARE(power->isBusy(), busy);
        // The look of "off" at once: white at 10 % and the wide centre area, no blend from nothing.
        QCOMPARE(power->currentFill().rgba(), 0x1AFFFFFFu);
        // 34 px at this window's width.
        QCOMPARE(power->innerWidth(), 0.04 * 850);

        // Drawn over the dashboard's dark background, as on screen.
        QCoreApplication::processEvents();
        QImage frame(power->size(), QImage::Format_ARGB32);
        // An opaque ground is needed: a new QImage holds undefined pixels, and the control's faint
        // white only shows as a shade when it is blended over something.
        frame.fill(QColor::fromRgba(styles::textColor));
        power->render(&frame);
        // Its box is the faint white over the dark screen, never black.
        const QRgb corner = frame.pixel(3, frame.height() / 2);
        QVERIFY2(qGray(corner) > 40, qPrintable(QString::number(corner, 16)));
        // Something white is drawn in the centre: the spinner's ring or the power picture.
        const QRect centre(frame.width() / 2 - 12, frame.height() / 2 - 12, 24, 24);
        QVERIFY2(whiteShare(frame, centre) > 0.05, qPrintable(QString::number(whiteShare(frame, centre))));
    }

    void powerTapAfterTheServerEndedLaunchesAgain()
    {
        FakeWorld world;
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(dashboard->state()->isOnline);
        // It ends on its own; the link's disconnect turns the status off.
        world.launcher->running.clear();
        // No real server stands behind the link, so the slot is called directly, as a disconnect
        // would.
        dashboard->state()->onSocketDisconnected(QStringLiteral("transport close"));
        QCOMPARE(dashboard->statusLabel()->text(), QStringLiteral(" TURNED OFF"));

        // What a tap does depends on the status: off, it launches, as here; on, it stops the
        // server, as in powerTapStopsTheServer.
        QTest::mouseClick(dashboard->powerControl(), Qt::LeftButton);
        // The launch from creation is the first entry, the tap's is the second.
        QTRY_COMPARE(world.launcher->launched.size(), 2);
        QTRY_COMPARE(dashboard->statusLabel()->text(), QStringLiteral(" ONLINE"));
        QVERIFY(Notifications::currentBanner());
        QCOMPARE(Notifications::currentBanner()->message(), QStringLiteral(" Client Start Successfully"));
    }

    void statusFollowsTheFlag_data()
    {
        QTest::addColumn<bool>("launches");
        QTest::addColumn<QString>("status");
        // The colours are compared with QRgb values, which are unsigned, so the column is quint32
        // and the literals end in `u`: QTest insists that the type of a column and its data agree.
        QTest::addColumn<quint32>("colour");
        QTest::addColumn<bool>("tiles");
        QTest::addColumn<quint32>("powerFill");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<quint32>("iconColour");
        QTest::newRow("on") << true << QStringLiteral(" ONLINE") << 0xFF4CAF50u << true << 0xFF4CAF50u
                            << QString(QChar(icons::networkCheck)) << 0xFF4CAF50u;
        QTest::newRow("off") << false << QStringLiteral(" TURNED OFF") << 0xFFFF5252u << false << 0x1AFFFFFFu
                             << QString(QChar(icons::warningAmber)) << 0xFFF44336u;
    }
    void statusFollowsTheFlag()
    {
        QFETCH(bool, launches);
        QFETCH(QString, status);
        QFETCH(quint32, colour);
        QFETCH(bool, tiles);
        QFETCH(quint32, powerFill);
        QFETCH(QString, icon);
        QFETCH(quint32, iconColour);
        FakeWorld world;
        // A launch that fails is how a test gets a dashboard that is off; there is no switch for
        // it in makeDashboard.
        if (!launches)
            world.launcher->failure = QStringLiteral("cannot execute");
        ServerStatus *dashboard = makeDashboard(world);
        // Waits for the end of the launch and not for isOnline, which would never come in the
        // "off" row.
        QTRY_VERIFY(!dashboard->state()->isBusy);
        QCOMPARE(dashboard->statusLabel()->text(), status);
        QCOMPARE(textColour(dashboard->statusLabel()).rgba(), colour);
        // The target is compared and not currentFill, so that the check does not depend on how far
        // a change of colour has got.
        QCOMPARE(dashboard->powerControl()->targetFill().rgba(), powerFill);
        QCOMPARE(dashboard->statusIcon()->text(), icon);
        QCOMPARE(textColour(dashboard->statusIcon()).rgba(), iconColour);
        // isVisibleTo asks whether the tile would show if the dashboard did, so the answer does
        // not hang on the window's own state on the screen.
        QCOMPARE(dashboard->syncTile()->isVisibleTo(dashboard), tiles);
        QCOMPARE(dashboard->uploadTile()->isVisibleTo(dashboard), tiles);
        QCOMPARE(dashboard->connectTile()->isVisibleTo(dashboard), tiles);
        // The name is the same in both rows: it does not follow the status.
        QCOMPARE(dashboard->pcNameLabel()->text(), QStringLiteral("PC: DESK-42"));
    }

    void tilesComeAndGoWithTheStatus()
    {
        FakeWorld world;
        world.launcher->failure = QStringLiteral("cannot execute");
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(!dashboard->state()->isBusy);
        QVERIFY(!dashboard->syncTile()->isVisibleTo(dashboard));
        // The link connecting to a server someone else started turns it on.
        dashboard->state()->isOnline = true;
        // Writing the field tells nobody; the dashboard brings its tiles up to date on this
        // signal.
        emit dashboard->state()->changed();
        QVERIFY(dashboard->syncTile()->isVisibleTo(dashboard));
        // The tiles were hidden at the start, so this makes sure that they got a place inside the
        // dashboard once they appeared.
        QVERIFY(dashboard->uploadTile()->geometry().bottom() < dashboard->height());
    }

    // The connect tile goes above the other two, which keep their place in the bottom corner.
    void tilesKeepTheirCorner()
    {
        FakeWorld world;
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(dashboard->state()->isOnline);
        // Puts all three tiles in the dashboard's coordinates, so they can be compared whatever
        // widget each one lies in.
        const auto box = [dashboard](QWidget *tile) { return QRect(tile->mapTo(dashboard, QPoint()), tile->size()); };
        const QRect upload = box(dashboard->uploadTile());
        const QRect sync = box(dashboard->syncTile());
        const QRect connectPhone = box(dashboard->connectTile());
        // QRect::right() is the last pixel inside, left + width - 1. A margin of 30 px in a width
        // of 850 therefore means 819, which is where the extra 1 comes from.
        QCOMPARE(upload.right(), dashboard->width() - 30 - 1);
        QCOMPARE(upload.bottom(), dashboard->height() - 30 - 1);
        QCOMPARE(sync.right(), upload.right());
        // The space between two rectangles needs the same correction: one ending at 459 and the
        // next starting at 470 are 470 - 459 - 1 = 10 px apart.
        QCOMPARE(upload.top() - sync.bottom() - 1, 10);
        QCOMPARE(connectPhone.right(), upload.right());
        QCOMPARE(sync.top() - connectPhone.bottom() - 1, 10);
        QCOMPARE(connectPhone.height(), upload.height());
    }

    void phoneCountFollowsTheActivity_data()
    {
        QTest::addColumn<QStringList>("phones");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("shown"); // empty: the line is hidden
        QTest::newRow("none") << QStringList() << true << QStringLiteral("No phone connected");
        QTest::newRow("one") << QStringList{QStringLiteral("10.0.0.2")} << true << QStringLiteral("1 phone connected");
        QTest::newRow("two") << QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")} << true
                             << QStringLiteral("2 phones connected");
        // The list is empty here as in "none", but without an answer the number is not known, so
        // the line is hidden and does not claim that no phone is connected.
        QTest::newRow("server not answering") << QStringList() << false << QString();
    }
    void phoneCountFollowsTheActivity()
    {
        QFETCH(QStringList, phones);
        QFETCH(bool, reachable);
        QFETCH(QString, shown);
        FakeWorld world;
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(dashboard->state()->isOnline);
        PhoneActivity *activity = dashboard->state()->phoneActivity;
        QVERIFY(activity->isRunning()); // watched while the server is on
        // Both fields are filled by hand before the signal goes out, because the dashboard reads
        // them when it hears it.
        activity->phones = phones;
        activity->reachable = reachable;
        emit activity->phonesChanged();
        QCOMPARE(dashboard->phoneCountLabel()->isVisibleTo(dashboard), !shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(dashboard->phoneCountLabel()->text(), shown);
    }

    // The power control sits a gap of 0.01 H under the status row, on and off, whatever the phones line
    // below it shows; the phones line never comes between them.
    void powerControlSitsUnderTheStatusRow_data()
    {
        QTest::addColumn<bool>("launches");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("on, phones counted") << true << true;
        QTest::newRow("on, no count yet") << true << false;
        QTest::newRow("off") << false << false;
    }
    void powerControlSitsUnderTheStatusRow()
    {
        QFETCH(bool, launches);
        QFETCH(bool, reachable);
        FakeWorld world;
        if (!launches)
            world.launcher->failure = QStringLiteral("cannot execute");
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(!dashboard->state()->isBusy);
        dashboard->state()->phoneActivity->reachable = reachable;
        emit dashboard->state()->phoneActivity->changed();
        // Qt posts layout work as events; without this turn of the event loop the positions read
        // below could be those from before the change.
        QCoreApplication::processEvents();
        const auto rectIn = [dashboard](const QWidget *widget) {
            return QRect(widget->mapTo(dashboard, QPoint(0, 0)), widget->size());
        };
        // The label and the icon can differ in height, so the row ends where the lower of the two
        // does.
        const int statusRowBottom =
            std::max(rectIn(dashboard->statusLabel()).bottom(), rectIn(dashboard->statusIcon()).bottom());
        const QRect power = rectIn(dashboard->powerControl());
        // bottom() is the last pixel inside, so + 1 gives the first one under the row. 0.01 * 550
        // = 5.5 rounds to 6, and 6 px stay free between the two.
        QCOMPARE(power.top(), statusRowBottom + 1 + qRound(0.01 * 550));
        QCOMPARE(power.size(), QSize(qRound(0.06 * 850), qRound(0.05 * 850)));
        // One pixel of play: with integer coordinates an odd width such as 51 cannot sit exactly
        // in the middle of an even one.
        QVERIFY(std::abs(power.center().x() - rectIn(dashboard->statusLabel()->parentWidget()).center().x()) <= 1);
        if (dashboard->phoneCountLabel()->isVisibleTo(dashboard))
            QVERIFY(rectIn(dashboard->phoneCountLabel()).top() > power.bottom());
    }

    void hoverChangesOnlyItsOwnTile()
    {
        FakeWorld world;
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(dashboard->state()->isOnline);
        DashboardTile *sync = dashboard->syncTile();
        DashboardTile *upload = dashboard->uploadTile();
        // Copies taken before any hover, so that later looks are measured against the tile's own
        // plain state.
        const DashboardTile::Look syncPlain = sync->look();
        const DashboardTile::Look uploadPlain = upload->look();
        QCOMPARE(syncPlain.fill.rgba(), 0x1AFFFFFFu);
        QCOMPARE(syncPlain.symbol.rgba(), 0xFF2196F3u);

        // The event is handed straight to the tile, so the real pointer's position plays no part.
        // sendEvent works at once and does not take ownership, which is why one event on the stack
        // can serve both tiles.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(sync, &enter);
        QVERIFY(dashboard->state()->isSyncHovered);
        QCOMPARE(sync->look().fill.rgba(), 0xFF2196F3u);
        QCOMPARE(sync->look().symbol.rgba(), 0xFFFFFFFFu);
        QCOMPARE(upload->look().fill, uploadPlain.fill);
        QVERIFY(!dashboard->state()->isUploadHovered);

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(sync, &leave);
        QCOMPARE(sync->look().fill, syncPlain.fill);

        // The two tiles do not share a hover scheme: sync turns blue with a white symbol, upload
        // turns white with a green one.
        QCoreApplication::sendEvent(upload, &enter);
        QCOMPARE(upload->look().fill.rgba(), 0xFFFFFFFFu);
        QCOMPARE(upload->look().symbol.rgba(), 0xFF4CAF50u);
        QCOMPARE(sync->look().fill, syncPlain.fill);
    }

    void unknownPcName()
    {
        FakeWorld world;
        world.computerName.clear();
        ServerStatus *dashboard = makeDashboard(world);
        // No wait is needed: the name is written while the dashboard is built, not when the server
        // answers.
        QCOMPARE(dashboard->pcNameLabel()->text(), QStringLiteral("PC: Unknown"));
    }

    void missingFolderIsOnlyNoted()
    {
        FakeWorld world;
        // A path in the temporary directory that no test creates.
        world.receivedFolder = m_clientDir.filePath(QStringLiteral("Desktop/Norvadrop Received"));
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(dashboard->state()->isOnline); // the launch has said what it says
        // Started only now, so that the launch's own output stays out and the list can be compared
        // as a whole: any further line would fail the test.
        ConsoleCapture console;
        QTest::mouseClick(dashboard->folderButton(), Qt::LeftButton);
        QTRY_COMPARE(console.lines, QStringList{QStringLiteral("Folder does not exist")});
        QVERIFY(!world.launcher->launched.contains(QStringLiteral("file-manager")));
        // Either no banner is left or it is still the one from the start, depending on timing; the
        // missing folder must not raise one of its own.
        QVERIFY(!Notifications::currentBanner() ||
                Notifications::currentBanner()->message() == QStringLiteral(" Client Start Successfully"));
    }

    void tilesPushTheirToolOnce()
    {
        FakeWorld world;
        int pushes = 0;
        Opens opens;
        // push gets a function that makes the tool, not a finished one, and its result says
        // whether a screen was really added. Only then is it counted, so two taps with the tool
        // already on top must leave the count at 1.
        opens[QStringLiteral("textSync")] = [&pushes](NavigationStack &stack, const ToolContext &dashboard) {
            norva::sio::Socket *link = dashboard.link;
            if (stack.push<StandInTool>([link] { return new StandInTool(link); }))
                ++pushes;
        };
        ServerStatus *dashboard = makeDashboard(world, opens);
        QTRY_VERIFY(dashboard->state()->isOnline);
        QTest::mouseClick(dashboard->syncTile(), Qt::LeftButton);
        QTest::mouseClick(dashboard->syncTile(), Qt::LeftButton);
        QCOMPARE(pushes, 1);
        // The cast relies on StandInTool having its own Q_OBJECT; without it the class could not
        // be told from a plain QWidget.
        auto *tool = qobject_cast<StandInTool *>(m_stack->top());
        QVERIFY(tool);
        QCOMPARE(tool->link, dashboard->state()->socket); // the dashboard's own link, not a copy
        // The upload tile has no tool yet: a tap changes nothing.
        m_stack->back();
        QTest::mouseClick(dashboard->uploadTile(), Qt::LeftButton);
        // The dashboard itself counts as the first level, so 1 means that nothing lies on it.
        QCOMPARE(m_stack->depth(), 1);
    }

    void connectTileHandsItsToolTheDashboardsWatch()
    {
        FakeWorld world;
        PhoneActivity *handed = nullptr;
        int pushes = 0;
        Opens opens;
        opens[QStringLiteral("connectPhone")] = [&](NavigationStack &stack, const ToolContext &dashboard) {
            if (stack.push<StandInTool>([] { return new StandInTool(nullptr); }))
                ++pushes;
            // Outside the `if`, so the watch is noted at every tap, also when push adds nothing.
            handed = dashboard.phones;
        };
        ServerStatus *dashboard = makeDashboard(world, opens);
        QTRY_VERIFY(dashboard->state()->isOnline);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(dashboard->connectTile(), &enter);
        QVERIFY(dashboard->state()->isConnectHovered);
        QCOMPARE(dashboard->connectTile()->look().fill.rgba(), 0xFF009688u);
        QVERIFY(!dashboard->syncTile()->isHovered());
        QTest::mouseClick(dashboard->connectTile(), Qt::LeftButton);
        QTest::mouseClick(dashboard->connectTile(), Qt::LeftButton);
        QCOMPARE(pushes, 1);
        QVERIFY(handed);
        QCOMPARE(handed, dashboard->state()->phoneActivity); // the dashboard's own watch, not a copy
    }

    // The application's own tools: each tile opens its screen, Connect a Phone on the dashboard's watch.
    void productionTilesOpenTheirScreens_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("screen");
        QTest::newRow("text") << QStringLiteral("textSync") << QStringLiteral("norva::TextSynchronization");
        QTest::newRow("upload") << QStringLiteral("upload") << QStringLiteral("norva::SendToPhone");
        QTest::newRow("phone") << QStringLiteral("connectPhone") << QStringLiteral("norva::ConnectPhone");
    }
    void productionTilesOpenTheirScreens()
    {
        QFETCH(QString, id);
        QFETCH(QString, screen);
        FakeWorld world;
        Opens opens;
        // makeDashboard overwrites every tool's `open` with what it finds in `opens`, so the
        // application's own functions are passed back in under their ids.
        for (const DashboardTool &tool : dashboardTools())
            opens[tool.id] = tool.open;
        ServerStatus *dashboard = makeDashboard(world, opens);
        QTRY_VERIFY(dashboard->state()->isOnline);
        QTest::mouseClick(dashboard->tile(id), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 2);
        // Compared by name so that one test body serves all rows. The meta-object's name includes
        // the namespace, hence "norva::" in the data.
        QCOMPARE(QString::fromLatin1(m_stack->top()->metaObject()->className()), screen);
        // The cast gives null for the other two screens, so the watch is compared only in the
        // "phone" row.
        if (auto *phone = qobject_cast<ConnectPhone *>(m_stack->top()))
            QCOMPARE(phone->state()->activity(), dashboard->state()->phoneActivity);
    }

    void powerTapStopsTheServer()
    {
        FakeWorld world;
        // The result given to the kill is set before the dashboard exists. With 0 the stop counts
        // as a success, which the last banner confirms.
        world.killer->exitCodes = {0};
        ServerStatus *dashboard = makeDashboard(world);
        QTRY_VERIFY(dashboard->state()->isOnline);
        QTest::mouseClick(dashboard->powerControl(), Qt::LeftButton);
        QTRY_VERIFY(!dashboard->state()->isOnline);
        QCOMPARE(dashboard->statusLabel()->text(), QStringLiteral(" TURNED OFF"));
        QVERIFY(!dashboard->syncTile()->isVisibleTo(dashboard));
        // The watch on the phones ends with the server; phoneCountFollowsTheActivity checks the
        // other half, that it runs while the server is on.
        QVERIFY(!dashboard->state()->phoneActivity->isRunning());
        QCOMPARE(Notifications::currentBanner()->message(), QStringLiteral("Server stopped successfully"));
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT classes are defined in a .cpp.
QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
