// What the text sync screen costs the UI thread with large texts, against the real companion server:
//   - one keystroke (edit, encode, send) in a 1 MB text, of 80-character lines and of one paragraph;
//   - showing a received 1 MB text of each shape;
//   - typing 200 characters at 20 a second into a 100 KB text: do they all reach the phone, in order?
// Prints figures only. Run: build/bin/bench_text_sync (offscreen; needs server.exe beside it and node).
#include "companion_server.h"
#include "platform/console.h"
#include "screens/server_status_state.h"
#include "tools/text_sync/text_sync.h"
#include "shell/navigation_stack.h"
#include "socketio/socketio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace norva;

namespace {

QString linesText(qsizetype bytes)
{
    const QString line = QString(79, QLatin1Char('x')) + QLatin1Char('\n');
    QString text;
    text.reserve(bytes);
    while (text.size() + line.size() <= bytes)
        text += line;
    return text;
}

QString paragraphText(qsizetype bytes)
{
    const QString word = QStringLiteral("lorem ipsum ");
    QString text;
    text.reserve(bytes);
    while (text.size() + word.size() <= bytes)
        text += word;
    return text;
}

double ms(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

struct Figures
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median()
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The screen prints every received text whole; here that would be megabytes of x.
    console::setSink([](const QString &) {});
    AppTextStyles::loadRemainingFonts();

    CompanionServer server;
    const QString port = server.start();
    if (port.isEmpty()) {
        std::fprintf(stderr, "server.exe did not start\n");
        return 1;
    }

    QProcess phone;
    phone.setWorkingDirectory(QStringLiteral(NORVA_CONFORMANCE_DIR));
    phone.start(QStringLiteral(NORVA_NODE_EXECUTABLE), {QStringLiteral("phone_console.js"), port});
    QStringList received;
    bool phoneReady = false;
    QObject::connect(&phone, &QProcess::readyReadStandardOutput, [&] {
        while (phone.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(phone.readLine()).object();
            phoneReady |= line.value(QLatin1String("ready")).toBool();
            if (line.contains(QLatin1String("message")))
                received << line.value(QLatin1String("message")).toArray().first().toString();
        }
    });

    if (!waitUntil([&] { return phoneReady; }, 15000)) {
        std::fprintf(stderr, "the phone did not connect\n");
        return 1;
    }
    ServerStatusState dashboard(ServerStatusServices{nullptr, nullptr, nullptr});
    dashboard.serverUrl = QStringLiteral("http://127.0.0.1:") + port;
    dashboard.connectSocket();
    if (!waitUntil([&] { return received.contains(QStringLiteral("Client Connected")); }, 15000)) {
        std::fprintf(stderr, "the link or the phone did not connect\n");
        return 1;
    }

    QWidget window;
    window.resize(850, 550);
    auto *stack = new NavigationStack(new QWidget, &window);
    stack->resize(850, 550);
    window.show();
    stack->push<TextSynchronization>([&] { return new TextSynchronization(dashboard.socket); });
    auto *screen = qobject_cast<TextSynchronization *>(stack->top());
    QTest::qWait(600);
    QPlainTextEdit *field = screen->field();

    std::printf("text sync, UI thread, offscreen; server.exe and the npm socket.io-client as the phone\n");
    for (const auto &[shape, text] : {std::pair{"1 MB of 80-character lines", linesText(1000000)},
                                      std::pair{"1 MB in one paragraph", paragraphText(1000000)}}) {
        // A received text: replaced and drawn.
        QElapsedTimer clock;
        clock.start();
        screen->state()->onMessageReceived(QJsonValue(text));
        field->viewport()->repaint();
        const double shown = ms(clock);

        // Keystrokes at the end of it: edit, whole text out, encoded and sent.
        field->setFocus();
        field->moveCursor(QTextCursor::End);
        Figures keys;
        for (int i = 0; i < 15; ++i) {
            clock.restart();
            QTest::keyClick(field, Qt::Key_A);
            field->viewport()->repaint();
            keys.add(ms(clock));
        }
        std::printf("  %-28s received text shown %7.1f ms   one keystroke median %6.1f ms, max %6.1f ms\n",
                    shape, shown, keys.median(), keys.max());
        std::fflush(stdout);
        const QString last = field->toPlainText();
        waitUntil([&] { return !received.isEmpty() && received.last() == last; }, 30000);
        received.clear();
    }

    // 200 characters at 20 a second into a 100 KB text.
    screen->state()->onMessageReceived(QJsonValue(linesText(100000)));
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QStringList sent;
    for (int i = 0; i < 200; ++i) {
        QTest::keyClick(field, char('a' + i % 26));
        sent << field->toPlainText();
        QTest::qWait(50);
    }
    waitUntil([&] { return received.size() >= 200; }, 15000);
    std::printf("  typing 200 characters at 20/s into 100 KB: %lld of 200 reached the phone, %s\n",
                static_cast<long long>(received.size()), received == sent ? "all in order" : "NOT in order");

    stack->back();
    dashboard.socket->off(QStringLiteral("connect"));
    dashboard.socket->off(QStringLiteral("disconnect"));
    dashboard.socket->close();
    phone.closeWriteChannel();
    phone.waitForFinished(3000);
    return 0;
}
