/*
 * Checks the window shell at a scale of 1, where a device pixel and a logical one are the same, so
 * coordinates in grabbed images can be read as widget coordinates. Placement and title-bar sizes
 * are tested as plain arithmetic from data rows, without a window. The other tests build their own
 * widgets, grab them to look at single pixels, or send them synthetic mouse events. No state is
 * shared between tests. Whatever depends on the window system or on a running transition is waited
 * for with a time limit, while checks placed directly after a call show what that call did
 * synchronously.
 */
#include "app/dashboard.h"
#include "app/my_app.h"
#include "glyph_rows.h"
#include "platform/display.h"
#include "screens/all_page.h"
#include "shell/caption_button.h"
#include "shell/drag_region.h"
#include "shell/main_window.h"
#include "shell/navigation_stack.h"
#include "shell/picture.h"
#include "shell/title_bar.h"
#include "shell/window_border.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "stand_in_screens.h"

using namespace norva;

// Lets the metrics travel through a QTest column as a QVariant. The macro has to stand outside any
// namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(norva::platform::TitleBarMetrics)

namespace {

} // namespace

class TestShell : public QObject
{
    Q_OBJECT
private:
    // A plain window whose only content is our title bar.
    static TitleBar *showTitleBar(QWidget &window)
    {
        // The bar is a child of the caller's window and dies with it, so the returned pointer is
        // good only while that window lives. Being no slot, this helper is not run as a test.
        auto *bar = new TitleBar(QStringLiteral("File Norva Client 1.1.1"), 96, &window);
        bar->resize(850, 31);
        window.resize(850, 100);
        window.show();
        return bar;
    }

private slots:
    void placement_data()
    {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QRect>("expected");
        // x 535 to 1385, y 245 to 795.
        QTest::newRow("96 dpi") << QRect(0, 0, 1920, 1040) << 96 << QRect(535, 245, 850, 550);
        // 1275 x 825 device pixels; (1920 - 1275) / 2 = 322.5 and (1040 - 825) / 2 = 107.5 truncate.
        QTest::newRow("150 %") << QRect(0, 0, 1920, 1040) << 144 << QRect(322, 107, 1275, 825);
        // The offset comes from the unrounded size: (1600 - 1062.5) / 2 = 268.75 truncates to 268,
        // while the truncated width 1062 would give 269. Vertically, (860 - 687.5) / 2 = 86.25
        // gives 86. The monitor's own origin, 1920, is added on top.
        QTest::newRow("125 %, second monitor")
            << QRect(1920, 0, 1600, 860) << 120 << QRect(1920 + 268, 86, 1062, 687);
        // The work area starts at x 48, so the left edge is 48 + (1872 - 850) / 2 = 559, and the
        // top (1080 - 550) / 2 = 265.
        QTest::newRow("taskbar on the left") << QRect(48, 0, 1872, 1080) << 96 << QRect(559, 265, 850, 550);
    }
    void placement()
    {
        QFETCH(QRect, workArea);
        QFETCH(int, dpi);
        QFETCH(QRect, expected);
        QCOMPARE(platform::centeredDeviceRect(workArea, QSizeF(850, 550), dpi), expected);
    }

    void titleBarMetrics_data()
    {
        QTest::addColumn<int>("dpi");
        // What a standard Windows 10/11 reports, in device pixels.
        QTest::addColumn<platform::TitleBarMetrics>("system");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<QSizeF>("button");
        QTest::addColumn<qreal>("inset");
        // The braces hold size frame, caption, padded border and border, in that order. The height
        // is 4 + 23 + 4 = 31, and the button is one border lower, 30. In the next row (6 + 34 + 6)
        // / 1.5 gives 30 2/3.
        QTest::newRow("96 dpi") << 96 << platform::TitleBarMetrics{4, 23, 4, 1} << 31.0 << QSizeF(46, 30) << 9.5;
        // Windows reports 6, 34, 6 and 1 device pixels at 144 dpi: 30 2/3 logical pixels high, buttons
        // 45 1/3 by 30, glyphs 9 2/3 in.
        QTest::newRow("144 dpi") << 144 << platform::TitleBarMetrics{6, 34, 6, 1} << 92.0 / 3
                                 << QSizeF(136.0 / 3, 30) << 29.0 / 3;
    }
    void titleBarMetrics()
    {
        QFETCH(int, dpi);
        QFETCH(platform::TitleBarMetrics, system);
        QFETCH(qreal, height);
        QFETCH(QSizeF, button);
        QFETCH(qreal, inset);
        // QCOMPARE on floating-point values allows a tiny relative difference, so the thirds in
        // the 144 dpi row need not match to the last bit.
        QCOMPARE(system.titleBarHeight(dpi), height);
        QCOMPARE(system.buttonSize(dpi), button);
        QCOMPARE(system.glyphInset(dpi), inset);

        // Where the metrics come from: the window system on Windows, a standard Windows elsewhere.
        const platform::TitleBarMetrics m = platform::titleBarMetrics(dpi);
#ifdef Q_OS_WIN
        // Overwrites the row's values with those of the running system, which may differ from a
        // standard one. This must come after the three size checks, whose expected values belong
        // to the row.
        system = {GetSystemMetricsForDpi(SM_CYSIZEFRAME, UINT(dpi)), GetSystemMetricsForDpi(SM_CYCAPTION, UINT(dpi)),
                  GetSystemMetricsForDpi(SM_CXPADDEDBORDER, UINT(dpi)), GetSystemMetricsForDpi(SM_CXBORDER, UINT(dpi))};
#endif
        QCOMPARE(m.sizeFrame, system.sizeFrame);
        QCOMPARE(m.caption, system.caption);
        QCOMPARE(m.paddedBorder, system.paddedBorder);
        QCOMPARE(m.border, system.border);
    }

    void windowAppearsOnlyWhenReady()
    {
        MyApp app(makeDashboard);
        app.start();
        MainWindow *window = app.window();
        // The event loop has not run since start(), so a window shown straight away would be
        // caught here.
        QVERIFY(!window->isVisible());
        QVERIFY(!window->mayShow());
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 2000);
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window->size(), QSize(850, 550));
        // Equal minimum and maximum sizes are what fixes the window; the resize() further down is
        // clamped to them.
        QCOMPARE(window->minimumSize(), QSize(850, 550));
        QCOMPARE(window->maximumSize(), QSize(850, 550));
        QCOMPARE(window->windowTitle(), QStringLiteral("NorvaBox"));
        const QRect work = window->screen()->availableGeometry();
        QCOMPARE(window->geometry().center().x(), work.center().x());

        // Dragging an edge cannot change the size.
        window->resize(900, 600);
        QCOMPARE(window->size(), QSize(850, 550));

        AllPage *home = app.home();
        QCOMPARE(home->titleBar()->titleLabel()->text(), QStringLiteral("File Norva Client 1.1.1"));
#ifdef Q_OS_WIN
        // As high as the window system's title bar (31 on a standard Windows 10/11).
        QCOMPARE(home->titleBar()->height(), qRound(platform::titleBarMetrics(96).titleBarHeight(96)));
#else
        QCOMPARE(home->titleBar()->height(), 31);
#endif
#ifdef Q_OS_WIN
        QCOMPARE(home->titleBar()->closeButton()->size(), platform::titleBarMetrics(96).buttonSize(96).toSize());
#else
        QCOMPARE(home->titleBar()->closeButton()->size(), QSize(46, 30));
#endif
        // QRect::right() is the last column inside the rectangle, x + width - 1, so the button has
        // to reach the final pixel column of the bar.
        QVERIFY(home->titleBar()->closeButton()->geometry().right() >= home->titleBar()->width() - 1);
    }

    void picturesComeInTheirPlainSize()
    {
        const QImage logo = Picture::load(QStringLiteral(":/assets/images/logos/logo.png"));
        QCOMPARE(logo.devicePixelRatio(), 1.0);
        // Holds at a scale of 1 only; the scaled shell test expects 340 pixels and a ratio of 2
        // for the same picture.
        QCOMPARE(logo.width(), 170);
    }

    void minimiseGlyphIsOneWhiteRow()
    {
        QWidget bar;
        auto *button = new CaptionButton(CaptionButton::Kind::Minimize, QSizeF(46, 30), 9.5, &bar);
        bar.show();
        QCoreApplication::processEvents();
        const QList<int> rows = glyphRows(button->grab().toImage(), 0xFFFFFFFF);
        // Rows count from 0, so in a button 30 high row 15 is the first one below the middle.
        QCOMPARE(rows, QList<int>{15});
    }

    void borderIsThickerOnTop()
    {
        auto *content = new QWidget;
        WindowBorder border(content);
        border.resize(850, 550);
        border.show();
        // QMargins takes left, top, right, bottom, so the 2 is the top edge.
        QCOMPARE(border.deviceBorderWidths(), QMargins(1, 2, 1, 1));
        QCoreApplication::processEvents();
        const QImage image = border.grab().toImage();
        // Two grey rows on the top, one grey column or row on each other side, the dark host inside.
        QCOMPARE(image.pixel(400, 0), 0xFF616161u);
        QCOMPARE(image.pixel(400, 1), 0xFF616161u);
        // The content is a plain widget that fills no background, so the host's dark colour shows
        // through it right after the line.
        QCOMPARE(image.pixel(400, 2), 0xFF212121u);
        QCOMPARE(image.pixel(0, 300), 0xFF616161u);
        QCOMPARE(image.pixel(1, 300), 0xFF212121u);
        QCOMPARE(image.pixel(849, 300), 0xFF616161u);
        QCOMPARE(image.pixel(848, 300), 0xFF212121u);
        QCOMPARE(image.pixel(400, 549), 0xFF616161u);
        QCOMPARE(image.pixel(400, 548), 0xFF212121u);
        QCOMPARE(content->geometry().top(), 2);
        QCOMPARE(content->geometry().left(), 1);
    }

    void navigation()
    {
        auto *home = new QWidget;
        NavigationStack stack(home);
        stack.resize(850, 550);
        stack.show();
        QSignalSpy settled(&stack, &NavigationStack::transitionFinished);

        // Going back at depth 1 must leave the home content in place, neither removing nor
        // replacing it.
        stack.back(); // nothing above the home content
        QCOMPARE(stack.depth(), 1);
        QCOMPARE(stack.top(), home);

        int created = 0;
        // Counts how often a screen is really built. After the refused push it is still 1, so the
        // factory is not called when push() returns false.
        const auto makeTool = [&created] {
            ++created;
            return new ToolScreen;
        };
        QVERIFY(stack.push<ToolScreen>(makeTool));
        // A second tap in quick succession pushes nothing.
        QVERIFY(!stack.push<ToolScreen>(makeTool));
        QCOMPARE(created, 1);
        QCOMPARE(stack.depth(), 2);
        // A QPointer turns null when its widget is destroyed, which is how the end of this test
        // sees that the screen was deleted and not just hidden.
        QPointer<QWidget> first = stack.top();
        QVERIFY(first->x() < 0); // starts to the left of its place
        QVERIFY(settled.wait(2000));
        QCOMPARE(first->pos(), QPoint(0, 0));
        QVERIFY(!home->isVisible()); // covered, not drawn
        QVERIFY(home);               // but alive

        // Another kind may go on top.
        QVERIFY(stack.push<OtherScreen>([] { return new OtherScreen; }));
        QCOMPARE(stack.depth(), 3);
        QVERIFY(settled.wait(2000));
        stack.back();
        QVERIFY(settled.wait(2000));
        // Retried because the screen may be deleted a little after the transition reports its end.
        QTRY_VERIFY(!stack.findChild<OtherScreen *>());
        QCOMPARE(stack.top(), first.data());

        stack.back();
        // Depth and the visibility of the home content change at once, while the screen that is
        // leaving lives until its transition is over.
        QCOMPARE(stack.depth(), 1);
        QVERIFY(home->isVisible());
        QVERIFY(settled.wait(2000));
        QTRY_VERIFY(!first);

        // Pushed again after going back: a new screen.
        QVERIFY(stack.push<ToolScreen>(makeTool));
        QCOMPARE(created, 2);
    }

    void captionButtonActsOnCompletedClickOnly()
    {
        QWidget window;
        window.resize(200, 100);
        auto *button = new CaptionButton(CaptionButton::Kind::Close, QSizeF(46, 30), 9.5, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy activated(button, &CaptionButton::activated);
        // Filled inside the signal handler, which runs synchronously during the emission. It thus
        // shows that the button is back to its plain look before it announces the click, not some
        // time afterwards.
        QColor backgroundWhenActivated;
        connect(button, &CaptionButton::activated, this,
                [&] { backgroundWhenActivated = button->backgroundColour(); });

        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(button->backgroundColour(), QColor::fromRgba(CaptionButton::pressedColour));
        QCOMPARE(button->glyphColour(), QColor::fromRgba(CaptionButton::pressedGlyphColour));
        // Released outside: no action, plain look.
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(150, 80));
        // QTest sent the release above to the window alone. In real use the pressed button holds
        // the mouse and receives the release even outside itself, so one is delivered to it by
        // hand, at (150, 80), well beyond its 46 x 30 area.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(150, 80), QPointF(150, 80), Qt::LeftButton,
                            Qt::NoButton, {});
        QApplication::sendEvent(button, &release);
        QCOMPARE(activated.count(), 0);
        QVERIFY(!button->isDown());

        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(backgroundWhenActivated, QColor(Qt::transparent));
    }

    void captionButtonsMinimiseAndClose()
    {
        QWidget window;
        TitleBar *bar = showTitleBar(window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(bar->minimizeButton(), Qt::LeftButton);
        QTRY_VERIFY(window.isMinimized() || window.windowState().testFlag(Qt::WindowMinimized));
        window.showNormal();
        QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
        // Closing hides the window without destroying it, so it can still be asked here.
        QTRY_VERIFY(!window.isVisible());
    }

    void doubleClickMaximisesThenRestores()
    {
        QWidget window;
        TitleBar *bar = showTitleBar(window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseDClick(bar->dragRegion(), Qt::LeftButton, {}, QPoint(20, 10));
        // The state change may arrive later from the window system. The second double click has to
        // wait for it, since it restores only a window that is already maximised.
        QTRY_VERIFY(window.isMaximized());
        QTest::mouseDClick(bar->dragRegion(), Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_VERIFY(!window.isMaximized());
        // The title text leaves every press to the drag region.
        QVERIFY(bar->titleLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
