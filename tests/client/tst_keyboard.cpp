// The whole window by keyboard: where focus starts, the order Tab walks, what Enter and Space press, the ring
// that shows focus, and focus across pushed screens.
#include "faked_app.h"
#include "notifications/banner.h"
#include "notifications/notification_class.h"
#include "screens/all_page.h"
#include "screens/dashboard_parts.h"
#include "screens/server_status.h"
#include "screens/startpage.h"
#include "shell/keyboard_focus.h"
#include "shell/main_window.h"
#include "shell/navigation_stack.h"
#include "shell/window_border.h"
#include "tools/tools.h"

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace norva;
using namespace norva::testing;

namespace {

// What a screen reader calls the widget.
QString nameOf(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("(nothing)");
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    const QString name = face ? face->text(QAccessible::Name) : QString();
    return name.isEmpty() ? QStringLiteral("(unnamed %1)").arg(QString::fromLatin1(widget->metaObject()->className()))
                          : name;
}

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out << QString::fromUtf8(name);
    return out;
}

QColor accent()
{
    return QColor::fromRgba(styles::mainColor);
}

bool isAccent(QRgb pixel)
{
    const QColor c(pixel);
    const QColor a = accent();
    return qAbs(c.red() - a.red()) < 24 && qAbs(c.green() - a.green()) < 24 && qAbs(c.blue() - a.blue()) < 24;
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_clientDir;
    FakedApp m_app;
    FakeWorld &m_world = m_app.world;
    std::unique_ptr<MainWindow> &m_window = m_app.window;
    AllPage *&m_home = m_app.home;

    // The application's window around the start page, with a dashboard whose outside world is faked.
    void openApp() { m_app.open(m_clientDir.path()); }

    ServerStatus *openDashboard()
    {
        openApp();
        m_home->state()->onStart(1);
        auto *dashboard = m_window->findChild<ServerStatus *>();
        const bool online = QTest::qWaitFor([dashboard] { return dashboard && dashboard->state()->isOnline; }, 5000);
        return online ? dashboard : nullptr;
    }

    static void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }

    // The names Tab visits from where focus stands, `steps` of them.
    static QStringList walk(int steps, bool backwards = false)
    {
        QStringList names;
        for (int i = 0; i < steps; ++i) {
            key(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            names << nameOf(QApplication::focusWidget());
        }
        return names;
    }

    QImage frame() const
    {
        QCoreApplication::processEvents();
        return m_window->grab().toImage();
    }

    // Whether the ring is drawn around `control`: accent pixels all round, just outside its shape.
    bool ringAround(QWidget *control) const
    {
        const QImage image = frame();
        const qreal scale = image.devicePixelRatio();
        const QRect box(control->mapTo(m_window.get(), QPoint(0, 0)), control->size());
        const int out = int(FocusRing::gap + FocusRing::width / 2);
        const QPoint points[] = {{box.center().x(), box.top() - out},
                                 {box.center().x(), box.bottom() + out},
                                 {box.left() - out, box.center().y()},
                                 {box.right() + out, box.center().y()}};
        for (const QPoint &p : points)
            if (!isAccent(image.pixel(int(p.x() * scale), int(p.y() * scale))))
                return false;
        return true;
    }

private slots:
    void initTestCase()
    {
        AppTextStyles::loadFonts();
        QVERIFY(putServerBeside(m_clientDir.path()));
    }

    void cleanup()
    {
        if (Banner *banner = Notifications::currentBanner())
            banner->removeNow();
        m_window.reset();
        m_home = nullptr;
    }

    // Nothing is focused at start: Enter and Space press nothing until the user gives a control focus.
    void noControlHasFocusAtStart_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void noControlHasFocusAtStart()
    {
        QFETCH(int, key);
        openApp();
        auto *start = qobject_cast<QAbstractButton *>(m_window->findChild<StartPage *>()->startButton());
        QVERIFY(!start->hasFocus());
        QCOMPARE(QApplication::focusWidget(), m_window.get());
        QSignalSpy pressed(start, &QAbstractButton::clicked);
        TestKeyboard::key(key);
        QCOMPARE(pressed.count(), 0);
        QVERIFY(!FocusRing::of(m_window.get())->target());
    }

    // Tab and Shift+Tab walk the controls as they read, the title bar's first, and round again.
    void tabWalksInReadingOrder_data()
    {
        QTest::addColumn<bool>("dashboard");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("start page") << false << false
                                    << names({"Minimize", "Close", "Start"});
        QTest::newRow("dashboard, sharing on")
            << true << true
            << names({"Minimize", "Close", "Turn sharing off", "Open the received folder", "Connect a Phone",
                           "Text Synchronization", "Upload Files For Sharing"});
        // The tiles are absent while sharing is off: nothing can reach them.
        QTest::newRow("dashboard, sharing off")
            << true << false << names({"Minimize", "Close", "Turn sharing on", "Open the received folder"});
    }
    void tabWalksInReadingOrder()
    {
        QFETCH(bool, dashboard);
        QFETCH(bool, online);
        QFETCH(QStringList, order);
        if (dashboard) {
            ServerStatus *screen = openDashboard();
            QVERIFY(screen);
            if (!online) {
                screen->state()->stopServer();
                QTRY_VERIFY(!screen->state()->isOnline && !screen->state()->isBusy);
            }
        } else {
            openApp();
        }
        const QStringList forwards = walk(int(order.size()) + 1);
        QCOMPARE(forwards.mid(0, order.size()), order);
        QCOMPARE(forwards.last(), order.first()); // round again
        QStringList backwards = order;
        std::reverse(backwards.begin(), backwards.end());
        QCOMPARE(walk(int(order.size()), true), backwards); // from the first, back round to it
    }

    // Enter and Space press the focused control, as a click does.
    void enterAndSpacePressTheFocusedControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        for (const char *control : {"Start", "Turn sharing off", "Open the received folder", "Text Synchronization"})
            for (const auto &[name, key] : {std::pair{"Enter", int(Qt::Key_Return)}, std::pair{"keypad Enter", int(Qt::Key_Enter)},
                                            std::pair{"Space", int(Qt::Key_Space)}})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(control), QLatin1String(name))))
                    << QString::fromLatin1(control) << key;
    }
    void enterAndSpacePressTheFocusedControl()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        if (control == QLatin1String("Start"))
            openApp();
        else
            QVERIFY(openDashboard());
        for (int i = 0; i < 10 && nameOf(QApplication::focusWidget()) != control; ++i)
            TestKeyboard::key(Qt::Key_Tab);
        auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        QVERIFY2(button && nameOf(button) == control, qPrintable(nameOf(QApplication::focusWidget())));
        QSignalSpy pressed(button, &QAbstractButton::clicked);
        QTest::keyClick(button, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(pressed.count(), 1);
    }

    // The ring shows focus that the keyboard moved, outside the control, and goes when the mouse is used.
    void ringShowsKeyboardFocusOnly()
    {
        ServerStatus *dashboard = openDashboard();
        QVERIFY(dashboard);
        QWidget *power = dashboard->powerControl();
        QVERIFY(!ringAround(power));
        for (int i = 0; i < 3; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), power);
        QCOMPARE(FocusRing::of(m_window.get())->target(), power);
        QVERIFY(ringAround(power));
        // Drawn outside the shape: the control's own edge keeps its fill.
        const QImage image = frame();
        const QPoint inside = power->mapTo(m_window.get(), QPoint(power->width() / 2, 1));
        QVERIFY(!isAccent(image.pixel(inside * image.devicePixelRatio())));

        // A click on another control: the mouse is in use, no ring, though that control now has focus.
        QWidget *folder = dashboard->folderButton();
        QTest::mouseClick(folder, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), folder);
        QVERIFY(!FocusRing::of(m_window.get())->target());
        QVERIFY(!ringAround(power));
        QVERIFY(!ringAround(folder));
        // Tab again: the ring comes back, on the next control.
        key(Qt::Key_Tab);
        QCOMPARE(FocusRing::of(m_window.get())->target(), dashboard->connectTile());
        QVERIFY(ringAround(dashboard->connectTile()));
    }

    // While a screen slides in, Tab and Shift+Tab stay on it: the controls it covers are out of reach.
    void tabStaysOnAScreenWhileItArrives()
    {
        ServerStatus *dashboard = openDashboard();
        QVERIFY(dashboard);
        for (int i = 0; i < 10 && QApplication::focusWidget() != dashboard->syncTile(); ++i)
            key(Qt::Key_Tab);
        key(Qt::Key_Return);
        QWidget *screen = m_window->navigation()->top();
        QVERIFY(dashboard->syncTile()->isVisible()); // still sliding in over it
        for (const bool backwards : {true, false, true}) {
            key(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QVERIFY2(screen->isAncestorOf(QApplication::focusWidget()), qPrintable(nameOf(QApplication::focusWidget())));
        }
    }

    // Back to a dashboard whose tile has gone meanwhile (sharing turned off): focus goes to the home screen,
    // not to the absent tile, and Enter opens nothing; the ring left nothing behind where the tile was.
    void backToAGoneTile()
    {
        ServerStatus *dashboard = openDashboard();
        QVERIFY(dashboard);
        QWidget *tile = dashboard->syncTile();
        for (int i = 0; i < 10 && QApplication::focusWidget() != tile; ++i)
            key(Qt::Key_Tab);
        QVERIFY(ringAround(tile));
        const QRect tileArea(tile->mapTo(m_window.get(), QPoint(0, 0)), tile->size());
        key(Qt::Key_Return);
        NavigationStack *stack = m_window->navigation();
        QTRY_VERIFY(!tile->isVisible());
        dashboard->state()->stopServer();
        QTRY_VERIFY(!dashboard->state()->isOnline && !dashboard->state()->isBusy);
        stack->back();
        QTRY_COMPARE(stack->depth(), 1);
        QVERIFY(!tile->isVisible());
        QVERIFY(QApplication::focusWidget() != tile);
        key(Qt::Key_Return);
        key(Qt::Key_Space);
        QCOMPARE(stack->depth(), 1);
        QWidget *home = stack->top();
        QVERIFY(QApplication::focusWidget() == home || home->isAncestorOf(QApplication::focusWidget()));
        // No accent left where the ring stood.
        const QImage image = frame();
        const qreal scale = image.devicePixelRatio();
        const int out = int(FocusRing::gap + FocusRing::width / 2);
        const QPoint left(tileArea.left() - out, tileArea.center().y());
        QVERIFY(!isAccent(image.pixel(left * scale)));
    }

    // A screen opened by keyboard takes focus, Tab walks its controls from the back arrow, and the way back
    // returns focus to the tile that opened it.
    void focusFollowsScreensAndComesBack_data()
    {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("text sync") << QStringLiteral("Text Synchronization")
                                   << names({"Back", "Shared text", "Back"});
        QTest::newRow("send to phone") << QStringLiteral("Upload Files For Sharing")
                                       << names({"Back", "Cancel", "Back"});
    }
    void focusFollowsScreensAndComesBack()
    {
        QFETCH(QString, tile);
        QFETCH(QStringList, order);
        QVERIFY(openDashboard());
        for (int i = 0; i < 10 && nameOf(QApplication::focusWidget()) != tile; ++i)
            key(Qt::Key_Tab);
        QWidget *opener = QApplication::focusWidget();
        QCOMPARE(nameOf(opener), tile);
        key(Qt::Key_Return);
        NavigationStack *stack = m_window->navigation();
        QCOMPARE(stack->depth(), 2);
        QPointer<QWidget> screen = stack->top();
        QCOMPARE(QApplication::focusWidget(), screen.data());
        QTRY_VERIFY(!opener->isVisible()); // the dashboard beneath is covered
        QCOMPARE(walk(int(order.size())), order);
        QVERIFY(ringAround(QApplication::focusWidget()));
        // Back, by keyboard: focus is on the tile again, and shows.
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Back"));
        key(Qt::Key_Space);
        QCOMPARE(stack->depth(), 1);
        QCOMPARE(QApplication::focusWidget(), opener);
        QTRY_VERIFY(!screen || !screen->isVisible());
        QTRY_VERIFY(ringAround(opener));
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
