// The anchor of the start-up benchmark (bench/startup.sh): the least a Qt Widgets program can do to put
// a window of the client's size on screen. One plain frameless 850x550 QWidget, centred on the primary
// screen and titled "BareWindow" so the benchmark can find it; nothing else: no style, palette, fonts or
// resources. With NORVA_BARE_TEXT=1 in its environment it also shows one line of text in Qt's default
// font, so a comparison can set apart what any program that draws text pays (the font configuration,
// the font database, shaping) from what the client itself adds.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setWindowTitle(QStringLiteral("BareWindow"));
    const QSize size(850, 550);
    window.setFixedSize(size);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window.setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry()));
    if (qEnvironmentVariableIntValue("NORVA_BARE_TEXT") == 1) {
        auto *label = new QLabel(QStringLiteral("A bare window with one line of text"), &window);
        label->move(40, 40);
    }
    window.show();
    return app.exec();
}
