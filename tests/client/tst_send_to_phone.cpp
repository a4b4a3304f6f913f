// The send-to-phone screen and its state: drops walked and registered with the real companion server,
// poll replies from a scripted HTTP peer, the drop zone driven by synthetic drag events.
#include "console_capture.h"
#include "notifications/banner.h"
#include "notifications/notification_class.h"
#include "tools/send_to_phone/send_to_phone.h"
#include "scripted_http.h"
#include "server_process.h"
#include "shell/navigation_stack.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace norva;

namespace {

// Non-string entries are kept as empty strings, since toString() gives a null QString for them:
// ["/a", 7] becomes "/a" and "". The length therefore still matches the array.
QStringList strings(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &value : array)
        list << value.toString();
    return list;
}

// Blocks in a local event loop for up to 5 s. The status is not looked at, so an error page or a
// timeout reaches the caller simply as whatever bytes there are. Reading after deleteLater() works
// because deletion waits for an event loop, and none runs again before the return.
QByteArray get(const QString &url)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(5000);
    reply->deleteLater();
    return reply->readAll();
}

// Makes the parent folders first, because opening a file does not create them. WriteOnly leaves an
// empty file, and the QFile destructor closes it.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

} // namespace

class TestSendToPhone : public QObject
{
    Q_OBJECT
private:
    // One server serves the whole class, so paths registered by one row are still there for the
    // next unless a test clears them.
    ServerProcess m_server;
    QTemporaryDir m_tree;
    QString m_base;

    QString at(const QString &name) const { return m_tree.filePath(name); }

    // Each test gets a state of its own, pointed at the real server or at a scripted peer. The
    // address must be set before the first request.
    std::unique_ptr<SendToPhoneState> stateOn(const QString &url)
    {
        auto state = std::make_unique<SendToPhoneState>();
        state->baseUrl = url;
        return state;
    }

private slots:
    // Runs once before all tests. A failed check here makes Qt Test skip the rest of the class, so
    // the other tests can rely on m_base and the tree.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error));
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port);
        // a.txt; pics/x.jpg; pics/sub/y.jpg; pics/loop -> pics; empty/; back\slash.txt
        touch(at(QStringLiteral("a.txt")));
        touch(at(QStringLiteral("pics/x.jpg")));
        touch(at(QStringLiteral("pics/sub/y.jpg")));
        // The first argument is the target, the second the link to create. The link points at its
        // own parent folder, so a walk that followed it would go round through pics/loop/loop and
        // onwards.
        QVERIFY(QFile::link(at(QStringLiteral("pics")), at(QStringLiteral("pics/loop"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("empty"))));
        touch(at(QStringLiteral("back\\slash.txt")));
    }
    // Runs after each test and each data row. The current banner is reached through a static call,
    // so one left standing could be taken for the next test's.
    void cleanup()
    {
        if (Banner *banner = Notifications::currentBanner())
            banner->removeNow();
    }

    void dropsAreWalkedAndRegistered_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("collected"); // within a folder in any order: the system's
        // Only three files are expected: the link met during the walk adds nothing, neither as an
        // entry nor as a second way into pics.
        QTest::newRow("file, then folder with a subfolder and a link back up")
            << QStringList{QStringLiteral("a.txt"), QStringLiteral("pics")}
            << QStringList{QStringLiteral("a.txt"), QStringLiteral("pics/x.jpg"),
                           QStringLiteral("pics/sub/y.jpg")};
        // The file arrives once by name and once through its folder, and the state's list keeps
        // both entries.
        QTest::newRow("a file twice stays twice")
            << QStringList{QStringLiteral("pics/sub/y.jpg"), QStringLiteral("pics/sub")}
            << QStringList{QStringLiteral("pics/sub/y.jpg"), QStringLiteral("pics/sub/y.jpg")};
        // A link inside a dropped path is followed, unlike one met during the walk. The path stays
        // as it was dropped, unresolved, so the same file counts as two different entries, for the
        // server too.
        QTest::newRow("the same folder through a link is listed again")
            << QStringList{QStringLiteral("pics/sub"), QStringLiteral("pics/loop/sub")}
            << QStringList{QStringLiteral("pics/sub/y.jpg"), QStringLiteral("pics/loop/sub/y.jpg")};
        // The empty list is still sent: this row expects the same success line on the console as
        // the others.
        QTest::newRow("only an empty folder") << QStringList{QStringLiteral("empty")} << QStringList{};
        // A path that does not exist is treated like a file and passed on, not filtered out.
        QTest::newRow("a path that names nothing")
            << QStringList{QStringLiteral("gone.txt")} << QStringList{QStringLiteral("gone.txt")};
        QTest::newRow("a backslash in a file name stays") << QStringList{QStringLiteral("back\\slash.txt")}
                                                          << QStringList{QStringLiteral("back\\slash.txt")};
    }
    void dropsAreWalkedAndRegistered()
    {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, collected);
        for (QString &path : dropped)
            path = at(path);
        for (QString &path : collected)
            path = at(path);
        auto state = stateOn(m_base);
        // This must come before the capture starts, otherwise the line told by the clear would be
        // the first one captured and the check for the registration's line would fail.
        QCoro::waitFor(state->deleteFileFromServer()); // the server's list starts empty
        ConsoleCapture console;
        QCoro::waitFor(state->handleDrop(dropped));

        QStringList got = strings(state->files);
        QCOMPARE(got.size(), collected.size());
        QStringList sortedGot = got, sortedWanted = collected;
        sortedGot.sort();
        sortedWanted.sort();
        QCOMPARE(sortedGot, sortedWanted);
        // Order can be checked only when the first dropped item is an existing file, because the
        // order within a folder is the system's. The size comparison above guarantees that first()
        // has an entry to return.
        if (!dropped.isEmpty() && QFileInfo(dropped.first()).isFile())
            QCOMPARE(got.first(), collected.first()); // dropped items keep their order
        // The server offers each of them (once: it keeps no duplicates).
        QStringList offered =
            strings(QJsonDocument::fromJson(get(m_base + QStringLiteral("/get_files"))).array());
        offered.sort();
        // Done after the comparison with the collected files, which must still see duplicates. For
        // the file dropped twice, two entries in the state correspond to one on the server.
        sortedGot.removeDuplicates();
        QCOMPARE(offered, sortedGot);
        QCOMPARE(console.lines.first(), QStringLiteral("✅ File paths sent successfully"));
        QVERIFY(console.lines.last().startsWith(QStringLiteral("File List: [")));
    }

    void pollReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("line");
        // The array is taken over as it came, without dropping the number. The console shows 7 as
        // it is, while strings() turns it into an empty string.
        QTest::newRow("200 array") << 200 << QByteArray(R"(["/a", 7])")
                                   << QStringList{QStringLiteral("/a"), QString()}
                                   << QStringLiteral("✅ Files fetched successfully: [/a, 7]");
        // An empty array is a valid answer and clears the list, unlike the two failures below,
        // which leave it alone.
        QTest::newRow("200 empty array")
            << 200 << QByteArray("[]") << QStringList{} << QStringLiteral("✅ Files fetched successfully: []");
        QTest::newRow("200 object") << 200 << QByteArray(R"({"a":1})") << QStringList{QStringLiteral("kept")}
                                    << QStringLiteral(
                                           "❌ Error fetching files: the answer is not a JSON array");
        // Only the status is told; the body "broken" does not appear in the line.
        QTest::newRow("500") << 500 << QByteArray("broken") << QStringList{QStringLiteral("kept")}
                             << QStringLiteral("❌ Failed to fetch files: 500");
    }
    void pollReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, files);
        QFETCH(QString, line);
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /get_files")] = {{status, body}};
        auto state = stateOn(peer.url());
        // A starting entry that no answer contains shows whether the list was replaced or left as
        // it was.
        state->files = QJsonArray{QStringLiteral("kept")};
        ConsoleCapture console;
        QCoro::waitFor(state->fetchFilesFromServer());
        QCOMPARE(strings(state->files), files);
        QCOMPARE(console.lines, QStringList{line});
    }

    // The screen redraws when the list differs, not on every answer: an idle screen stays still.
    void samePollRedrawsNothing()
    {
        ScriptedHttp peer;
        // Answers are handed out in order, one per request. The third value holds an answer back
        // for that many milliseconds.
        peer.answers[QStringLiteral("GET /get_files")] = {
            {200, R"(["/a"])", 0}, {200, R"(["/a"])", 0}, {200, R"(["/a","/b"])", 0}};
        auto state = stateOn(peer.url());
        QSignalSpy redraws(state.get(), &SendToPhoneState::changed);
        ConsoleCapture console;
        for (int i = 0; i < 3; ++i)
            QCoro::waitFor(state->fetchFilesFromServer());
        QCOMPARE(console.lines.size(), 3); // each answer is still told on the console
        // The first answer turns the empty list into /a, the second equals it and the third adds
        // /b: three answers, two changes.
        QCOMPARE(redraws.size(), 2);
        QCOMPARE(strings(state->files), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    }

    void pollWithoutServerKeepsTheList()
    {
        // The test counts on nothing listening at this port, so the request ends in a network
        // error and not in an HTTP status. The error's own wording varies with the platform, which
        // is why only the start of the line is compared below.
        const QString url = QStringLiteral("http://127.0.0.1:9");
        auto state = stateOn(url);
        state->files = QJsonArray{QStringLiteral("kept")};
        ConsoleCapture console;
        QCoro::waitFor(state->fetchFilesFromServer());
        QCOMPARE(strings(state->files), QStringList{QStringLiteral("kept")});
        QCOMPARE(console.lines.size(), 1);
        QVERIFY(console.lines.first().startsWith(QStringLiteral("❌ Error fetching files: ")));
    }

    void overlappingPollsLastAnswerWins()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /get_files")] = {{200, R"(["slow"])", 300}, {200, R"(["fast"])", 0}};
        auto state = stateOn(peer.url());
        ConsoleCapture console;
        // Not awaited: the call returns at its first suspension and goes on in the event loop, so
        // two polls can be under way at once.
        state->fetchFilesFromServer();
        // Lets the first request reach the peer before the second, so that it takes the answer
        // held back by 300 ms. The second poll is then answered first, and the slow one overwrites
        // its list.
        QTest::qWait(50);
        state->fetchFilesFromServer();
        QTRY_COMPARE(console.lines.size(), 2);
        QCOMPARE(strings(state->files), QStringList{QStringLiteral("slow")}); // it arrived last
    }

    void failedRegistrationKeepsTheListAndSaysSo()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("POST /upload_files")] = {{500, "no"}};
        auto state = stateOn(peer.url());
        QWidget window;
        window.resize(850, 550);
        state->setNotifier(std::make_shared<BannerNotifier>(&window));
        state->files = QJsonArray{QStringLiteral("kept")};
        ConsoleCapture console;
        QCoro::waitFor(state->handleDrop({at(QStringLiteral("a.txt"))}));
        QCOMPARE(strings(state->files), QStringList{QStringLiteral("kept")});
        // Comparing the whole list also shows that a failed registration prints no "File List"
        // line, as a successful one does.
        QCOMPARE(console.lines, QStringList{QStringLiteral("❌ Failed to send file paths: 500")});
        QVERIFY(Notifications::currentBanner());
        QCOMPARE(Notifications::currentBanner()->message(),
                 QStringLiteral("Could not offer the files: sharing answered with error 500"));
    }

    void unreadableSubfolderSendsNothing()
    {
        if (geteuid() == 0)
            QSKIP("root reads every folder");
        QTemporaryDir tree;
        // The dropped folder itself can be read; the failure comes one level down, when part of
        // the walk has already succeeded.
        touch(tree.filePath(QStringLiteral("locked/inner/z.txt")));
        QFile::setPermissions(tree.filePath(QStringLiteral("locked/inner")), QFileDevice::WriteOwner);
        ScriptedHttp peer;
        auto state = stateOn(peer.url());
        ConsoleCapture console;
        QCoro::waitFor(state->handleDrop({tree.filePath(QStringLiteral("locked"))}));
        // Restored before the checks, because a failing check returns at once and the temporary
        // folder could then not be removed.
        QFile::setPermissions(tree.filePath(QStringLiteral("locked/inner")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // One unreadable folder stops the whole drop before anything is sent; there is no partial
        // registration.
        QVERIFY(peer.requests.isEmpty());
        QVERIFY(state->files.isEmpty());
        QVERIFY(
            console.lines.first().startsWith(QStringLiteral("Unhandled exception: cannot read the folder")));
    }

    void cancelTwiceSendsOneClear()
    {
        ScriptedHttp peer;
        // The 100 ms delay keeps the first clear pending while the second call is made.
        peer.answers[QStringLiteral("DELETE /delete-all")] = {{200, "{}", 100}};
        auto state = stateOn(peer.url());
        ConsoleCapture console;
        state->deleteFileFromServer();
        // The flag is set before the call first suspends, so it can be seen without running the
        // event loop. It is what makes the second call send nothing.
        QVERIFY(state->isCancelling);
        state->deleteFileFromServer();
        QTRY_VERIFY(!state->isCancelling);
        // Gives a stray second request time to arrive before the requests are counted.
        QTest::qWait(100);
        QCOMPARE(peer.requests, QStringList{QStringLiteral("DELETE /delete-all")});
        QCOMPARE(console.lines, QStringList{QStringLiteral("✅ File deleted from server")});
    }

    void failedClearShowsTheBodyInItsCharacterSet_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("shown");
        const QString text = QStringLiteral("Grüße");
        QTest::newRow("utf-8 named") << QByteArray("text/plain; charset=utf-8") << text;
        // Without a charset each byte becomes one character: the five letters of the text are
        // seven bytes in UTF-8, so seven characters are shown.
        QTest::newRow("none named: Latin-1") << QByteArray() << QString::fromLatin1(text.toUtf8());
    }
    void failedClearShowsTheBodyInItsCharacterSet()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, shown);
        ScriptedHttp peer;
        peer.answers[QStringLiteral("DELETE /delete-all")] = {
            {500, QStringLiteral("Grüße").toUtf8(), 0, contentType}};
        auto state = stateOn(peer.url());
        ConsoleCapture console;
        QCoro::waitFor(state->deleteFileFromServer());
        // The flag has to fall after a failure as well, or later attempts to clear would be
        // ignored.
        QVERIFY(!state->isCancelling);
        QCOMPARE(console.lines, QStringList{QStringLiteral("❌ Failed to delete from server: ") + shown});
    }

    void closedScreenStillRegistersItsDrop()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("POST /upload_files")] = {{200, "{}", 200}};
        auto state = stateOn(peer.url());
        state->handleDrop({at(QStringLiteral("a.txt"))});
        state.reset(); // the screen goes while the registration waits
        QTRY_COMPARE(peer.requests, QStringList{QStringLiteral("POST /upload_files")});
        // Longer than the 200 ms the answer is held back, so the suspended call resumes after its
        // state is gone while the test is still running.
        QTest::qWait(300); // its answer reaches nobody, and nothing breaks
    }

    void dropZoneFollowsTheDrag()
    {
        QWidget window;
        window.resize(850, 550);
        auto *screen = new SendToPhone;
        screen->state()->baseUrl = m_base;
        auto *stack = new NavigationStack(screen, &window);
        stack->resize(850, 550);
        window.show();
        QCOMPARE(screen->mainLine()->text(), QStringLiteral("Drag and drop files here"));
        QVERIFY(screen->state()->pollTimer->isActive());
        QCOMPARE(screen->state()->pollTimer->interval(), 2000);

        QMimeData data;
        // The drag events keep a pointer to this data and do not copy it, so it must outlive them.
        data.setUrls({QUrl::fromLocalFile(at(QStringLiteral("pics/sub")))});
        QWidget *zone = screen->dropZone();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &enter);
        QVERIFY(screen->state()->isDragging);
        QCOMPARE(screen->mainLine()->text(), QStringLiteral("Release to Drop Files"));
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(zone, &leave);
        QVERIFY(!screen->state()->isDragging);

        // The leave ended the first drag, so a new enter has to come before the drop. sendEvent()
        // delivers at once, which lets the flag be checked directly afterwards.
        QCoreApplication::sendEvent(zone, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &drop);
        QVERIFY(!screen->state()->isDragging);
        // Walking and registering finish later in the event loop, hence the retry. The folder
        // pics/sub holds one file, y.jpg.
        QTRY_COMPARE(screen->mainLine()->text(), QStringLiteral("1 Files Ready for Download"));
        QCOMPARE(screen->secondLine()->text(), QStringLiteral("Files are available in the mobile app."));

        // Cancel empties the server's list; the count falls with the next poll.
        QTest::mouseClick(screen->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->state()->isCancelling);
        // With a poll every 2000 ms, 5 s leaves room for two of them.
        QTRY_COMPARE_WITH_TIMEOUT(screen->mainLine()->text(), QStringLiteral("Drag and drop files here"),
                                  5000);
    }
};

// Supplies main() with an application object. The moc output is included below because a class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSendToPhone)
#include "tst_send_to_phone.moc"
