// The text sync screen against the real companion server, with the npm socket.io-client as the phone.
#include "console_capture.h"
#include "functions/funcs.h"
#include "notifications/banner.h"
#include "notifications/notification_class.h"
#include "phone_peer.h"
#include "reference_server.h"
#include "screens/server_status_state.h"
#include "tools/text_sync/text_sync.h"
#include "server_process.h"
#include "shell/navigation_stack.h"
#include "shell/snack_bar.h"
#include "socketio/socketio.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace norva;

// Drives the text sync screen end to end: init() starts a server process, connects a phone peer
// and then the dashboard, and builds a window with an empty navigation stack. Tests open the
// screen on the dashboard's socket, edit its field or emit from the phone, and check the other
// side, the console lines, the banner and the snack bar. Message counts include the dashboard's
// greeting, so a test's first text is message 2. The screen borrows the dashboard's socket, so
// cleanup() takes the window down before the dashboard.
class TestTextSync : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<ServerStatusState> m_dashboard; // owns the link's connect handlers, as in the app
    std::unique_ptr<PhonePeer> m_phone;
    std::unique_ptr<QWidget> m_window;
    // Not owned through this pointer; each init() sets it to a new stack placed in m_window, so it
    // is of no use once the window is reset.
    NavigationStack *m_stack = nullptr;

    sio::Socket *link() const { return m_dashboard->socket; }

    // Pushes a factory rather than a finished screen, then reads the screen back from the top of
    // the stack. The cast gives null if something else is on top.
    TextSynchronization *open()
    {
        m_stack->push<TextSynchronization>([this] { return new TextSynchronization(link()); });
        auto *screen = qobject_cast<TextSynchronization *>(m_stack->top());
        QCoreApplication::processEvents();
        return screen;
    }

    // keyClicks() presses one key per character, so each character is an edit of its own: "abc"
    // makes three messages.
    void type(TextSynchronization *screen, const QString &keys)
    {
        screen->field()->setFocus();
        QTest::keyClicks(screen->field(), keys);
    }

    // Messages the phone got after the dashboard's greetings.
    QStringList phoneTexts() const
    {
        // Only the greeting's exact text is taken out, so these lists hold just the screen's
        // texts, while waitForMessages() and messages still count the greeting.
        QStringList texts = m_phone->texts();
        texts.removeAll(QStringLiteral("Client Connected"));
        return texts;
    }

private slots:
    void init()
    {
        m_server = std::make_unique<ServerProcess>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error));
        m_dashboard = std::make_unique<ServerStatusState>(ServerStatusServices{nullptr, nullptr, nullptr});
        // The port is known only after start(), so the address is put together here and not
        // earlier.
        m_dashboard->serverUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port);
        m_phone = std::make_unique<PhonePeer>();
        // The phone starts before the dashboard connects, so that it is there to get the greeting
        // awaited below.
        QVERIFY(m_phone->start(m_server->port));
        m_dashboard->connectSocket();
        QVERIFY(m_phone->waitForMessages(1)); // the greeting: the link is up
        m_window = std::make_unique<QWidget>();
        m_window->resize(850, 550);
        // The plain QWidget is the bottom page: with the text screen closed, the stack's depth is
        // 1.
        m_stack = new NavigationStack(new QWidget, m_window.get());
        m_stack->resize(850, 550);
        m_window->show();
    }
    void cleanup()
    {
        // The current banner is reached through a static call, not through the window, so one left
        // over would upset the next test's checks that no banner is up.
        if (Banner *banner = Notifications::currentBanner())
            banner->removeNow();
        m_window.reset();
        // The dashboard's connect and disconnect handlers come off before close(), so that closing
        // the link does not set them going during teardown.
        if (link()) {
            link()->off(QStringLiteral("connect"));
            link()->off(QStringLiteral("disconnect"));
            link()->close();
        }
        m_dashboard.reset();
        m_phone.reset();
        m_server.reset();
    }

    void opensEmpty()
    {
        // Captures from before the screen is made, so that lines written while it opens are caught
        // too.
        ConsoleCapture console;
        TextSynchronization *screen = open();
        QVERIFY2(console.lines.isEmpty(), qPrintable(console.lines.join(QLatin1Char('|')))); // nothing counts as an edit before the user makes one
        QVERIFY(screen);
        QCOMPARE(screen->field()->toPlainText(), QString());
        QCOMPARE(screen->field()->placeholderText(), QStringLiteral("Start Typing.."));
        // isVisibleTo(screen) asks whether the control would show whenever the screen does,
        // whatever the state of the widgets above it.
        QVERIFY(!screen->copyControl()->isVisibleTo(screen));
        QVERIFY(!screen->field()->hasFocus());
    }

    void everyEditSendsTheWholeText()
    {
        TextSynchronization *screen = open();
        type(screen, QStringLiteral("abc"));
        // The greeting and three texts make 4.
        QVERIFY(m_phone->waitForMessages(4));
        QCOMPARE(phoneTexts(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}));
        QVERIFY(screen->copyControl()->isVisibleTo(screen));

        // A paste is one edit, line breaks and all characters as they are.
        const QString pasted = QStringLiteral("Grüße\n世界 😀 \"quoted\" \\ tab\t");
        // The cursor still stands after the typed "abc", so the paste lands at the end and brings
        // the count from 4 to 5.
        screen->field()->insertPlainText(pasted);
        QVERIFY(m_phone->waitForMessages(5));
        QCOMPARE(phoneTexts().last(), QStringLiteral("abc") + pasted);
    }

    void emptiedFieldSendsNothing()
    {
        TextSynchronization *screen = open();
        type(screen, QStringLiteral("a"));
        QVERIFY(m_phone->waitForMessages(2));
        ConsoleCapture console;
        QTest::keyClick(screen->field(), Qt::Key_Backspace);
        QCOMPARE(console.count(QStringLiteral("Text Empty")), 1);
        QVERIFY(!screen->copyControl()->isVisibleTo(screen));
        // A message that must not come cannot be waited for; the pause gives a stray one time to
        // arrive before the list is compared.
        QTest::qWait(300);
        QCOMPARE(phoneTexts(), QStringList{QStringLiteral("a")});
    }

    void receivedTextReplacesTheFieldAndIsNotEchoed_data()
    {
        QTest::addColumn<QString>("received");
        QTest::newRow("other text") << QStringLiteral("hello");
        // Equal text must pass through the same steps: the selection and the focus go even though
        // the content stays the same.
        QTest::newRow("the same text") << QStringLiteral("typed");
        QTest::newRow("multi-byte and lines") << QStringLiteral("Grüße\n世界 😀\n");
        QTest::newRow("empty") << QString();
    }
    void receivedTextReplacesTheFieldAndIsNotEchoed()
    {
        QFETCH(QString, received);
        TextSynchronization *screen = open();
        type(screen, QStringLiteral("typed"));
        // The greeting and the five letters of "typed" make 6, the count that must still hold at
        // the end.
        QVERIFY(m_phone->waitForMessages(6));
        // The cursor in the middle of the text, a word selected.
        QTextCursor cursor = screen->field()->textCursor();
        // Anchor at 1 and cursor at 3 select "yp", so the later check has a selection that must
        // disappear.
        cursor.setPosition(1);
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        screen->field()->setTextCursor(cursor);
        ConsoleCapture console;

        m_phone->emitMessage(QJsonArray{received});
        // contains() compares whole entries, so the "empty" row waits for exactly "Received: "
        // with nothing after it.
        QTRY_VERIFY(console.lines.contains(QStringLiteral("Received: ") + received));
        QCOMPARE(screen->field()->toPlainText(), received);
        QVERIFY(!screen->field()->textCursor().hasSelection());
        QVERIFY(!screen->field()->hasFocus());
        QCOMPARE(screen->copyControl()->isVisibleTo(screen), !received.isEmpty());
        QTest::qWait(300);
        QCOMPARE(m_phone->messages.size(), 6); // nothing went back
        // That line belongs to a user emptying the field; an empty text from the phone empties it
        // without counting as an edit.
        QVERIFY(!console.lines.contains(QStringLiteral("Text Empty")));
    }

    void messageThatIsNotTextChangesNothing_data()
    {
        // args is the event's whole argument list, and shown is how its first argument appears in
        // the console.
        QTest::addColumn<QJsonArray>("args");
        QTest::addColumn<QString>("shown");
        QTest::newRow("number") << QJsonArray{42} << QStringLiteral("42");
        QTest::newRow("list") << QJsonArray{QJsonArray{1, QStringLiteral("two")}}
                              << QStringLiteral("[1,\"two\"]");
        QTest::newRow("object") << QJsonArray{QJsonObject{{QStringLiteral("a"), 1}}}
                                << QStringLiteral("{\"a\":1}");
        // With no arguments at all, the first one reads as null.
        QTest::newRow("none") << QJsonArray{} << QStringLiteral("null");
    }
    void messageThatIsNotTextChangesNothing()
    {
        // Our server relays texts only: the reference server sends what a careless peer might.
        QFETCH(QJsonArray, args);
        QFETCH(QString, shown);
        ReferenceServer reference;
        QVERIFY(reference.start());
        ServerStatusState dashboard(ServerStatusServices{nullptr, nullptr, nullptr});
        dashboard.serverUrl = reference.url();
        dashboard.connectSocket();
        // The dashboard's greeting reaching the reference server shows that this second link is
        // up.
        QVERIFY(reference.waitForEvents(QStringLiteral("message"), 1));
        // open() would use the fixture's link, so the screen is pushed here with the local
        // dashboard's socket.
        m_stack->push<TextSynchronization>(
            [&dashboard] { return new TextSynchronization(dashboard.socket); });
        auto *screen = qobject_cast<TextSynchronization *>(m_stack->top());
        type(screen, QStringLiteral("keep"));
        ConsoleCapture console;
        QVERIFY(reference.emitToClients(QStringLiteral("message"), args));
        QTRY_VERIFY(console.lines.contains(QStringLiteral("Received: ") + shown));
        QCOMPARE(screen->field()->toPlainText(), QStringLiteral("keep"));
        // The failure is reported once and ends there: the field keeps "keep", and the next text
        // still arrives.
        QCOMPARE(console.lines.filter(QStringLiteral("Unhandled exception: ")).size(), 1);
        // The link goes on.
        QVERIFY(reference.emitToClients(QStringLiteral("message"), QJsonArray{QStringLiteral("fine")}));
        QTRY_COMPARE(screen->field()->toPlainText(), QStringLiteral("fine"));
        QVERIFY(dashboard.socket->isConnected());
        // The screen is left while the local dashboard, whose socket it uses, still exists.
        m_stack->back();
        dashboard.socket->off(QStringLiteral("connect"));
        dashboard.socket->off(QStringLiteral("disconnect"));
        dashboard.socket->close();
    }

    void copyPutsTheTextOnTheClipboard()
    {
        TextSynchronization *screen = open();
        type(screen, QStringLiteral("x y"));
        QVERIFY(screen->copyControl()->isVisibleTo(screen));
        QTest::mouseClick(screen->copyControl(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("x y"));
        QVERIFY(SnackBar::current());
        QCOMPARE(SnackBar::current()->text(), QStringLiteral("Text copied to clipboard!"));
        QCOMPARE(SnackBar::current()->parentWidget(), m_window.get());
        QVERIFY(!Notifications::currentBanner());             // not the top banner
        // Waits up to 6 seconds, more than the 5 that QTRY_VERIFY allows by default.
        QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::current(), 6000); // it goes by itself
    }

    void closedScreenHearsNothingUntilOpenedAgain()
    {
        TextSynchronization *screen = open();
        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
        QTRY_COMPARE(m_stack->depth(), 1);
        ConsoleCapture console;
        m_phone->emitMessage(QJsonArray{QStringLiteral("late")});
        m_phone->emitMessage(QJsonArray{QStringLiteral("marker")});
        // The dashboard's own "message" listener stands in for "the link got it".
        QStringList heard;
        // Registered after the screen has closed, because closing drops every "message" handler
        // and would take this one along.
        link()->once(QStringLiteral("message"),
                     [&heard](const QJsonArray &args) { heard << args.first().toString(); });
        QTRY_VERIFY(!heard.isEmpty());
        QVERIFY(console.lines.filter(QStringLiteral("Received: ")).isEmpty());
        link()->off(QStringLiteral("message"));

        TextSynchronization *again = open();
        QVERIFY(again != screen);
        QCOMPARE(again->field()->toPlainText(), QString());
        m_phone->emitMessage(QJsonArray{QStringLiteral("again")});
        QTRY_COMPARE(again->field()->toPlainText(), QStringLiteral("again"));
    }

    // The dashboard hears each new text a phone sends, for a user away from the window, also after the text
    // screen has come and gone (it drops every "message" handler when it closes); the same text twice is
    // news once.
    void dashboardHearsTextsAfterTheScreenCloses()
    {
        QSignalSpy news(m_dashboard.get(), &ServerStatusState::news);
        TextSynchronization *screen = open();
        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
        QTRY_COMPARE(m_stack->depth(), 1);
        bool last = false;
        link()->on(QStringLiteral("message"), [&last](const QJsonArray &args) {
            last = last || args.first().toString() == QLatin1String("milk, eggs, rye bread");
        });
        m_phone->emitMessage(QJsonArray{QStringLiteral("milk, eggs")});
        m_phone->emitMessage(QJsonArray{QStringLiteral("milk, eggs")});
        m_phone->emitMessage(QJsonArray{QStringLiteral("milk, eggs, rye bread")});
        QTRY_VERIFY(last); // all three have come, in order
        // The handler writes to the local variable last by reference, so it must be gone before
        // this function returns.
        link()->off(QStringLiteral("message"));
        // Three messages hold two different texts: the first "milk, eggs" and the longer list are
        // news, the repeat is not.
        QCOMPARE(news.count(), 2);
        QCOMPARE(news.at(0).at(0).toString(), QStringLiteral("Text received from the phone"));
        QCOMPARE(news.at(0).at(1).value<ServerStatusState::News>(), ServerStatusState::News::Text);
    }

    void textAboveTheServersLimitIsRefused()
    {
        TextSynchronization *screen = open();
        const qint64 limit = link()->manager()->maxPayload();
        QCOMPARE(limit, 16 * 1024 * 1024); // what the companion server announces
        // 42["message","…"] around the text: 16 bytes.
        const QString largest(int(limit - 16), QLatin1Char('y'));
        ConsoleCapture console;
        // Calls the state directly instead of typing 16,777,200 characters. With the 16 bytes
        // around it, the message is 16,777,216 bytes, exactly the limit, and must pass.
        screen->state()->onTextChanged(largest);
        QVERIFY(m_phone->waitForMessages(2, 30000));
        QCOMPARE(m_phone->messages.last().first().toString().size(), largest.size());
        QVERIFY(!Notifications::currentBanner());

        // One character more makes 16,777,217 bytes, the smallest message that must be refused.
        const QString tooLarge = largest + QLatin1Char('y');
        screen->state()->onTextChanged(tooLarge);
        screen->state()->onTextChanged(tooLarge + QLatin1Char('y')); // at most one banner a second
        QVERIFY(Notifications::currentBanner());
        QCOMPARE(Notifications::currentBanner()->message(), QStringLiteral("Text too large to sync"));
        QCOMPARE(Notifications::currentBanner()->kind(), Banner::Kind::Error);
        // Both refusals are written to the console, although only one banner may show.
        QCOMPARE(console.lines.filter(QStringLiteral("Text too large to sync: ")).size(), 2);
        // The size reported is the text's own, 16,777,201, without the 16 bytes around it. size()
        // counts UTF-16 units, which equal bytes here only because "y" takes one byte in UTF-8.
        QVERIFY(console.lines.contains(
            QStringLiteral("❌ Text too large to sync: %1 bytes, the server takes at most %2 in one message")
                .arg(tooLarge.size())
                .arg(limit)));
        QCOMPARE(link()->bufferedCount(), 0); // not kept for later either
        // The link stayed up and carries the next text.
        type(screen, QStringLiteral("ok"));
        // The greeting, the largest text, "o" and "ok" make 4; the two refused texts add nothing.
        // The direct calls left the field empty, so typing starts from nothing.
        QVERIFY(m_phone->waitForMessages(4));
        QCOMPARE(m_phone->texts().last(), QStringLiteral("ok"));
        QVERIFY(link()->isConnected());
    }
};

// Makes the application object and runs each private slot, once per data row where there is a
// _data function, with init() before and cleanup() after.
QTEST_MAIN(TestTextSync)
#include "tst_text_sync.moc"
