// The shell on a 1920 × 1040 screen at 150 %: where the window lands and how its thin lines fall on
// device pixels. Qt fixes its scale when it starts, so this is a program of its own.
#include "app/my_app.h"
#include "glyph_rows.h"
#include "shell/caption_button.h"
#include "shell/main_window.h"
#include "shell/picture.h"
#include "shell/window_border.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <qpa/qplatformwindow.h>

using namespace norva;

class TestShellScaled : public QObject
{
    Q_OBJECT
private slots:
    void scale() { QCOMPARE(qApp->devicePixelRatio(), 1.5); }

    void windowIsCentredInDevicePixels()
    {
        MyApp app;
        app.start();
        MainWindow *window = app.window();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 2000);
        // 850 × 550 at 150 % is 1275 × 825; centred on 1920 × 1040 that is (322.5, 107.5), truncated.
        QCOMPARE(window->windowHandle()->handle()->geometry(), QRect(322, 107, 1275, 825));
    }

    void picturesComeInTheirDoubleSize()
    {
        const QImage logo = Picture::load(QStringLiteral(":/assets/images/logos/logo.png"));
        QCOMPARE(logo.devicePixelRatio(), 2.0);
        QCOMPARE(logo.width(), 340);
    }

    void borderLinesAreWholeDevicePixels()
    {
        WindowBorder border(new QWidget);
        border.resize(850, 550);
        border.show();
        QCOMPARE(border.deviceBorderWidths(), QMargins(2, 3, 2, 2));
        auto *content = border.findChild<QWidget *>();
        QCOMPARE(content->geometry(), QRect(1, 2, 848, 547)); // device 2 and 3: right past the lines
        QCoreApplication::processEvents();
        const QImage image = border.grab().toImage();
        QCOMPARE(image.size(), QSize(1275, 825));
        const QRgb grey = 0xFF616161, dark = 0xFF212121;
        // Every side the same whole number of device pixels, one more on the top; the content right after.
        for (int y : {0, 1, 2})
            QCOMPARE(image.pixel(600, y), grey);
        QCOMPARE(image.pixel(600, 3), dark);
        for (int x : {0, 1, 1273, 1274})
            QCOMPARE(image.pixel(x, 400), grey);
        QCOMPARE(image.pixel(2, 400), dark);
        QCOMPARE(image.pixel(1272, 400), dark);
        QCOMPARE(image.pixel(600, 823), grey);
        QCOMPARE(image.pixel(600, 824), grey);
        QCOMPARE(image.pixel(600, 822), dark);
    }

    void minimiseGlyphIsTwoWhiteRows()
    {
        // The metrics of 144 dpi: a button 45 1/3 by 30, the glyph 9 2/3 in.
        QWidget bar;
        auto *button =
            new CaptionButton(CaptionButton::Kind::Minimize, QSizeF(136.0 / 3, 30), 29.0 / 3, &bar);
        bar.show();
        QCoreApplication::processEvents();
        const QList<int> rows = glyphRows(button->grab().toImage(), 0xFFFFFFFF);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1], rows[0] + 1);
    }
};

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // Device pixels, as Windows and X11 count them, with Qt scaling by 1.5 on top.
    file.write(R"({"screens": [{"name": "scaled", "x": 0, "y": 0, "width": 1920, "height": 1040,
                                "logicalDpi": 96}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication application(argc, argv);
    TestShellScaled test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shell_scaled.moc"
