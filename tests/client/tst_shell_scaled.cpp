// The shell on a 1920 × 1040 screen at 150 %: where the window lands and how its thin lines fall on
// device pixels. Qt fixes its scale when it starts, so this is a program of its own.
#include "app/dashboard.h"
#include "app/my_app.h"
#include "glyph_rows.h"
#include "shell/caption_button.h"
#include "shell/main_window.h"
#include "shell/picture.h"
#include "shell/window_border.h"

#include <QApplication>
#include <QPalette>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <qpa/qplatformwindow.h>

#include <algorithm>
#include <utility>

using namespace norva;

class TestShellScaled : public QObject
{
    Q_OBJECT
private slots:
    void scale() { QCOMPARE(qApp->devicePixelRatio(), qEnvironmentVariable("NORVA_TEST_SCALE", QStringLiteral("1.5")).toDouble()); }

    void windowIsCentredInDevicePixels()
    {
        MyApp app(makeDashboard);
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

    // At every scale: the same whole number of device pixels on the left, right and bottom, one more on the
    // top, and the content (which paints its own background) right after each line: no strip of the dark
    // host between them, and no line cut short by the content.
    void borderLinesAreWholeDevicePixels()
    {
        const qreal scale = qApp->devicePixelRatio();
        auto *content = new QWidget;
        content->setAutoFillBackground(true);
        QPalette look = content->palette();
        look.setColor(QPalette::Window, QColor(0xFF3A3A3A));
        content->setPalette(look);
        WindowBorder border(content);
        border.resize(850, 550);
        border.show();
        const int side = std::max(1, qRound(scale));
        QCOMPARE(border.deviceBorderWidths(), QMargins(side, side + 1, side, side));
        QCoreApplication::processEvents();
        const QImage image = border.grab().toImage();
        QCOMPARE(image.size(), QSize(qRound(850 * scale), qRound(550 * scale)));
        const QRgb grey = 0xFF616161, inside = 0xFF3A3A3A;
        // The run of grey from one edge inwards, then what follows it.
        const auto fromEdge = [&](QPoint start, QPoint step) {
            int run = 0;
            QPoint at = start;
            while (image.valid(at) && image.pixel(at) == grey) {
                ++run;
                at += step;
            }
            return std::make_pair(run, image.valid(at) ? image.pixel(at) : 0u);
        };
        const int midX = image.width() / 2, midY = image.height() / 2;
        QCOMPARE(fromEdge({midX, 0}, {0, 1}), std::make_pair(side + 1, inside));
        QCOMPARE(fromEdge({0, midY}, {1, 0}), std::make_pair(side, inside));
        QCOMPARE(fromEdge({image.width() - 1, midY}, {-1, 0}), std::make_pair(side, inside));
        QCOMPARE(fromEdge({midX, image.height() - 1}, {0, -1}), std::make_pair(side, inside));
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
    // 150 % unless the run names another scale (the border is also checked at 125 % and 200 %).
    qputenv("QT_SCALE_FACTOR", qEnvironmentVariable("NORVA_TEST_SCALE", QStringLiteral("1.5")).toUtf8());
    QApplication application(argc, argv);
    TestShellScaled test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shell_scaled.moc"
