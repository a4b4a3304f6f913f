// The connect-a-phone screen: its QR code read back by a real decoder, the address choice, the pairing
// reset, and the phones' transfers, from a scripted peer and then from the real companion server inside a
// network namespace of the test's own (10.77.0.1 and 10.77.0.2 are both this PC's there).
#include "notifications/banner.h"
#include "notifications/notification_class.h"
#include "tools/connect_phone/connect_phone.h"
#include "screens/server_status_state.h"
#include "platform/local_http.h"
#include "scripted_http.h"
#include "server_process.h"
#include "system/elided_label.h"
#include "shell/keyboard_focus.h"
#include "shell/qr_code_view.h"
#include "functions/qr_code.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QToolButton>
#include <QUrl>
#include <QTcpSocket>
#include <QTemporaryDir>
#include "system/elided_label.h"

#include <QTest>

using namespace norva;

namespace {

// What zbarimg reads from a picture: the texts of the codes it finds, one per line.
QString decode(const QImage &picture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    if (!picture.save(path))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000))
        return QStringLiteral("<zbarimg did not finish>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// The server's answer; `adapters`, when given, names the adapter of each of `urls`.
QByteArray pairingAnswer(const QStringList &urls, const QStringList &adapters = {})
{
    QJsonObject answer{{QStringLiteral("token"), QStringLiteral("t")},
                       {QStringLiteral("urls"), QJsonArray::fromStringList(urls)}};
    if (!adapters.isEmpty()) {
        QJsonArray addresses;
        for (qsizetype i = 0; i < urls.size(); ++i)
            addresses.append(QJsonObject{{QStringLiteral("url"), urls[i]},
                                         {QStringLiteral("address"), QUrl(urls[i]).host()},
                                         {QStringLiteral("adapter"), adapters.value(i)}});
        answer.insert(QStringLiteral("addresses"), addresses);
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QJsonArray phonesJson(const QStringList &phones)
{
    QJsonArray phoneList;
    for (const QString &phone : phones)
        phoneList.append(QJsonObject{{QStringLiteral("address"), phone}});
    return phoneList;
}

QJsonArray transfersJson(const QList<PhoneTransfer> &transfers)
{
    QJsonArray transferList;
    for (const PhoneTransfer &t : transfers)
        transferList.append(QJsonObject{{QStringLiteral("name"), t.name},
                                        {QStringLiteral("direction"), t.direction},
                                        {QStringLiteral("peer"), t.peer},
                                        {QStringLiteral("size"), t.size},
                                        {QStringLiteral("done"), t.done},
                                        {QStringLiteral("bytesPerSecond"), t.bytesPerSecond}});
    return transferList;
}

QJsonObject landedJson(const QString &name, qint64 at, bool verified = false)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("at"), at}, {QStringLiteral("verified"), verified}};
}

QByteArray statusAnswer(const QStringList &phones, const QList<PhoneTransfer> &transfers,
                        const QList<QPair<QString, qint64>> &received = {}, const QSet<qint64> &verified = {})
{
    QJsonArray landed;
    for (const auto &[name, at] : received)
        landed.append(landedJson(name, at, verified.contains(at)));
    return QJsonDocument(QJsonObject{{QStringLiteral("phones"), phonesJson(phones)},
                                     {QStringLiteral("transfers"), transfersJson(transfers)},
                                     {QStringLiteral("received"), landed},
                                     {QStringLiteral("now"), 0}})
        .toJson(QJsonDocument::Compact);
}

// An event of the server's namespace for the PC's link: [name, argument].
QByteArray pcEvent(const QString &name, const QJsonValue &argument)
{
    return QJsonDocument(QJsonArray{name, argument}).toJson(QJsonDocument::Compact);
}

// The server telling the PC's link the pairing as it stands (the route answers the same from now on).
void tellPairing(ScriptedHttp &peer, const QStringList &urls)
{
    peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer(urls)}};
    peer.emitEvent("/pc", pcEvent(QStringLiteral("pairing"), QJsonDocument::fromJson(pairingAnswer(urls)).object()));
}

// The figures of each transfer row: "name|percent of the bar|figures".
QStringList transferRows(ConnectPhone &screen)
{
    QStringList rows;
    for (QWidget *row : screen.transferList()->findChildren<QWidget *>(QStringLiteral("transfer"))) {
        const auto *name = row->findChild<QLabel *>(QStringLiteral("transferName"));
        const auto *figures = row->findChild<QLabel *>(QStringLiteral("transferFigures"));
        const auto *bar = row->findChild<QProgressBar *>();
        rows << name->text() + QLatin1Char('|') + QString::number(bar->value() / 10) + QLatin1Char('|') +
                    figures->text();
    }
    return rows;
}

struct Http
{
    int status = 0;
    QByteArray body;
};

Http send(const QByteArray &method, const QString &url, const QByteArray &body = {},
          const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10000);
    reply->deleteLater();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// Records what the screen asks to start (the file manager), and starts nothing.
struct RecordingLauncher : platform::ProcessLauncher
{
    QList<QPair<QString, QStringList>> started;
    QCoro::Task<qint64> startDetached(QString program, QStringList arguments) override
    {
        started.append({program, arguments});
        co_return 1;
    }
    QCoro::Task<bool> isRunning(qint64, QString) override { co_return false; }
};

class RecordingNotifier : public Notifier
{
public:
    void showSuccess(const QString &message) override { successes << message; }
    void showError(const QString &message) override { errors << message; }
    QStringList successes;
    QStringList errors;
};

} // namespace

class TestConnectPhone : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConnectPhone> screenOn(const QString &url,
                                           const std::function<void(ConnectPhoneState &)> &configure = {})
    {
        auto *state = new ConnectPhoneState;
        state->baseUrl = url;
        if (configure)
            configure(*state);
        auto screen = std::make_unique<ConnectPhone>(nullptr, state);
        screen->resize(850, 550);
        screen->show();
        return screen;
    }

private slots:
    void codeReadsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("side");
        const QString token = QStringLiteral("qmQd-kY0kUFso3BzSe2eil_qfnzrh8OV-j2BPoHIBcs");
        QTest::newRow("short address") << QStringLiteral("http://10.0.0.2:8000/?k=") + token << 300;
        QTest::newRow("long address, small view")
            << QStringLiteral("http://[fd12:3456:789a:0001:0000:0000:00ab:cdef]:65535/?k=") + token << 150;
        QTest::newRow("long address, large view")
            << QStringLiteral("http://[fd12:3456:789a:0001:0000:0000:00ab:cdef]:65535/?k=") + token << 517;
    }
    void codeReadsBack()
    {
        QFETCH(QString, text);
        QFETCH(int, side);
        QrCodeView view;
        view.resize(side, side);
        view.setText(text);
        const QImage picture = view.grab().toImage();
        QCOMPARE(decode(picture), text);
        // Crisp: every pixel of the code is pure black or pure white, at whatever scale it is drawn.
        const QRect drawn = picture.rect().adjusted(2, 2, -2, -2);
        for (int y = drawn.top(); y <= drawn.bottom(); y += 3)
            for (int x = drawn.left(); x <= drawn.right(); x += 3) {
                const QRgb pixel = picture.pixel(x, y) & 0xFFFFFF;
                if (pixel != 0 && pixel != 0xFFFFFF)
                    QFAIL(qPrintable(QStringLiteral("blurred pixel %1 at %2,%3").arg(pixel, 0, 16).arg(x).arg(y)));
            }
    }

    void codeKeepsItsQuietZone()
    {
        const QImage modules = qr::encode(QStringLiteral("http://10.0.0.2:8000/?k=abc"));
        QVERIFY(!modules.isNull());
        for (int i = 0; i < modules.width(); ++i)
            for (int band = 0; band < qr::quietZone; ++band) {
                QCOMPARE(modules.pixelIndex(i, band), 0);
                QCOMPARE(modules.pixelIndex(band, i), 0);
                QCOMPARE(modules.pixelIndex(i, modules.height() - 1 - band), 0);
                QCOMPARE(modules.pixelIndex(modules.width() - 1 - band, i), 0);
            }
        QVERIFY(qr::encode(QString(3000, QLatin1Char('x'))).isNull()); // more than any code holds
    }

    // The choice names each address by its adapter, as the PC lists them (the default route's first), so
    // the user can tell which network the phone must be on.
    void addressesNamedByTheirAdapter()
    {
        ScriptedHttp peer;
        const QString wifi = QStringLiteral("http://192.168.1.23:8000/?k=one");
        const QString wired = QStringLiteral("http://10.0.0.5:8000/?k=one");
        const QString unnamed = QStringLiteral("http://172.16.4.4:8000/?k=one");
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {
            {200, pairingAnswer({wifi, wired, unnamed}, {QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet"), QString()})}};
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, statusAnswer({}, {})}};
        auto screen = screenOn(peer.url());
        QTRY_COMPARE(screen->codeView()->text(), wifi);
        QCOMPARE(screen->addressChoice()->count(), 3);
        QCOMPARE(screen->addressChoice()->itemText(0), QStringLiteral("Wi-Fi · 192.168.1.23"));
        QCOMPARE(screen->addressChoice()->itemText(1), QStringLiteral("Ethernet · 10.0.0.5"));
        QCOMPARE(screen->addressChoice()->itemText(2), QStringLiteral("172.16.4.4"));
        screen->addressChoice()->setCurrentIndex(1);
        QCOMPARE(screen->codeView()->text(), wired);
    }

    // Tab walks the screen as it reads; the address box, focused by it, wears the accent's ring outside its
    // shape, not the toolkit's purple one.
    void tabWalksTheScreenAndRingsTheAddressBox()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {
            {200, pairingAnswer({QStringLiteral("http://192.168.1.23:8000/?k=a"), QStringLiteral("http://10.0.0.5:8000/?k=a")},
                                {QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet")})}};
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, statusAnswer({}, {})}};
        auto screen = screenOn(peer.url());
        FocusRing *ring = FocusRing::install(screen.get());
        QTRY_VERIFY(screen->addressChoice()->isVisibleTo(screen.get()));
        QApplication::setActiveWindow(screen.get());
        QTRY_VERIFY(screen->isActiveWindow());
        screen->setFocus(); // as when the screen is pushed
        QList<QWidget *> walked;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : screen.get(), Qt::Key_Tab);
            walked << QApplication::focusWidget();
        }
        QToolButton *copy = nullptr;
        for (QToolButton *button : screen->findChildren<QToolButton *>())
            if (button->accessibleName() == QLatin1String("Copy the address"))
                copy = button;
        QVERIFY(copy);
        QCOMPARE(walked, QList<QWidget *>({screen->backButton(), copy, screen->addressChoice(), screen->resetButton(),
                                           screen->backButton()}));
        for (int i = 0; i < 2; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), screen->addressChoice());
        QCOMPARE(ring->target(), screen->addressChoice());
        QCoreApplication::processEvents();
        const QImage image = screen->grab().toImage();
        const QRect box(screen->addressChoice()->mapTo(screen.get(), QPoint(0, 0)), screen->addressChoice()->size());
        const int out = int(FocusRing::gap + FocusRing::width / 2);
        int accent = 0;
        int purple = 0;
        for (int x = box.left() + 8; x < box.right() - 8; ++x) {
            for (const int y : {box.top() - out, box.bottom() + out}) {
                const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
                accent += qAbs(qRed(pixel) - qRed(styles::mainColor)) + qAbs(qGreen(pixel) - qGreen(styles::mainColor)) +
                                      qAbs(qBlue(pixel) - qBlue(styles::mainColor)) < 40
                              ? 1
                              : 0;
                purple += pixel == QColor::fromRgba(theme::inversePrimary).rgb() ? 1 : 0;
            }
        }
        QVERIFY2(accent > box.width(), qPrintable(QStringLiteral("%1 accent pixels on the ring").arg(accent)));
        QCOMPARE(purple, 0);
    }

    void addressChoiceFollowsTheUser()
    {
        ScriptedHttp peer;
        const QString first = QStringLiteral("http://192.168.1.20:8000/?k=one");
        const QString second = QStringLiteral("http://10.8.0.5:8000/?k=one");
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({first, second})}};
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, statusAnswer({}, {})}};
        auto screen = screenOn(peer.url());
        QTRY_COMPARE(screen->codeView()->text(), first);
        QVERIFY(screen->addressChoice()->isVisibleTo(screen.get()));
        QCOMPARE(screen->addressChoice()->count(), 2);
        QCOMPARE(screen->addressChoice()->itemText(1), QStringLiteral("10.8.0.5"));

        screen->addressChoice()->setCurrentIndex(1);
        QCOMPARE(screen->codeView()->text(), second);
        QCOMPARE(screen->urlLabel()->text(), second);
        QCOMPARE(decode(screen->codeView()->grab().toImage()), second);

        // A new token keeps the chosen address; an address the PC no longer has falls back to the first. The
        // server tells each change on the PC's link.
        QTRY_VERIFY(peer.joined.contains(QStringLiteral("/pc")));
        const QString secondNewToken = QStringLiteral("http://10.8.0.5:8000/?k=two");
        tellPairing(peer, {QStringLiteral("http://192.168.1.20:8000/?k=two"), secondNewToken});
        QTRY_COMPARE(screen->codeView()->text(), secondNewToken);
        tellPairing(peer, {QStringLiteral("http://192.168.1.20:8000/?k=two")});
        QTRY_COMPARE(screen->codeView()->text(), QStringLiteral("http://192.168.1.20:8000/?k=two"));
        QVERIFY(!screen->addressChoice()->isVisibleTo(screen.get())); // one address: nothing to choose
    }

    void noStaleCode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("server gone") << 0 << QByteArray() << ConnectPhoneState::serverOffMessage();
        QTest::newRow("route fails") << 500 << QByteArray(R"({"error":"pairing store unreadable"})")
                                     << QStringLiteral("Could not get the pairing code: pairing store unreadable");
        QTest::newRow("no network") << 200 << pairingAnswer({}) << ConnectPhoneState::noNetworkMessage();
    }
    void noStaleCode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        ScriptedHttp peer;
        const QString url = QStringLiteral("http://192.168.1.20:8000/?k=one");
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({url})}};
        auto screen = screenOn(peer.url());
        QTRY_COMPARE(screen->codeView()->text(), url);
        QVERIFY(screen->codeView()->isVisibleTo(screen.get()));
        // The server goes, or its route fails (the screen looks again when the link drops), or it tells of
        // an address no longer there.
        QTRY_VERIFY(peer.joined.contains(QStringLiteral("/pc")));
        if (status == 0) {
            peer.stopListening();
            peer.dropLinks();
        } else if (status != 200) {
            peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{status, body}};
            peer.dropLinks();
        } else {
            peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{status, body}};
            peer.emitEvent("/pc", pcEvent(QStringLiteral("pairing"), QJsonDocument::fromJson(body).object()));
        }
        QTRY_COMPARE(screen->problemLabel()->text(), shown);
        QVERIFY(screen->problemLabel()->isVisibleTo(screen.get()));
        QVERIFY(!screen->codeView()->isVisibleTo(screen.get()));
        QCOMPARE(screen->codeView()->text(), QString());
        QVERIFY(!screen->urlLabel()->isVisibleTo(screen.get()));
        // No line that introduces an address no longer there; the problem is marked as one.
        QVERIFY(!screen->findChild<QLabel *>(QStringLiteral("addressHint"))->isVisibleTo(screen.get()));
        QCOMPARE(screen->problemIcon()->text(), QString(QChar(icons::warningAmber)));
    }

    // While the code is on its way the screen looks neutral; a server that never answers gets a clear
    // message with what to do after a few seconds, never an endless wait.
    void silentServerGetsAClearMessage()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        std::vector<QTcpSocket *> held; // accepted, never answered
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held.push_back(socket);
        });
        // Connections kept alive to the servers of earlier cases could answer for this port, were it reused.
        http::network().clearConnectionCache();
        auto screen = screenOn(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        QTRY_VERIFY(!held.empty());
        QCOMPARE(screen->problemLabel()->text(), ConnectPhoneState::loadingMessage());
        QCOMPARE(screen->problemIcon()->text(), QString(QChar(icons::qrCode)));
        QVERIFY(!screen->problemLabel()->text().contains(QStringLiteral("companion")));
        // The request is given up at its own limit, by its own timer, and the message comes with it: never
        // "sharing is off" meanwhile (a timer that fired a little early once read as a refusal, and the
        // message came only after three limits). The wait is generous; the signal is what is checked.
        QStringList problems;
        connect(screen->state(), &ConnectPhoneState::changed, screen->state(), [&] { problems << screen->state()->problem; });
        QSignalSpy abandoned(screen->state(), &ConnectPhoneState::answerAbandoned);
        QVERIFY(abandoned.wait(4 * ConnectPhoneState::answerLimitMs + 5000));
        QTRY_COMPARE_WITH_TIMEOUT(screen->problemLabel()->text(), ConnectPhoneState::noAnswerMessage(), 2000);
        QVERIFY2(!problems.contains(ConnectPhoneState::serverOffMessage()), qPrintable(problems.join(QLatin1Char('|'))));
        // Abandoned: the connection it held is closed.
        QTRY_VERIFY(held.front()->state() == QAbstractSocket::UnconnectedState || !held.front()->isValid() ||
                    held.front()->waitForDisconnected(100));
        QCOMPARE(screen->problemIcon()->text(), QString(QChar(icons::warningAmber)));
        QVERIFY(!screen->codeView()->isVisibleTo(screen.get()));
    }

    // On Windows, when no phone has reached the PC a while after the code came, the screen says what to check
    // (the firewall may keep phones out); a phone that comes takes the hint away. Elsewhere no hint.
    void noPhoneYetPointsAtTheFirewall_data()
    {
        QTest::addColumn<bool>("firewall");
        QTest::newRow("a firewall that asks (Windows)") << true;
        QTest::newRow("none (Linux)") << false;
    }
    void noPhoneYetPointsAtTheFirewall()
    {
        QFETCH(bool, firewall);
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({QStringLiteral("http://10.1.1.1:8000/?k=a")})}};
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, statusAnswer({}, {})}};
        auto screen = screenOn(peer.url(), [firewall](ConnectPhoneState &state) {
            state.hintsFirewall = firewall;
            state.noPhoneHintMs = 300;
        });
        QTRY_VERIFY(!screen->codeView()->text().isEmpty());
        if (!firewall) {
            QVERIFY(!screen->state()->noPhoneTimerActive());
            QVERIFY(!screen->noPhoneHint()->isVisibleTo(screen.get()));
            return;
        }
        QTRY_VERIFY(screen->noPhoneHint()->isVisibleTo(screen.get()));
        QCOMPARE(screen->noPhoneHint()->text(), ConnectPhoneState::noPhoneYetMessage());
        // A phone reaches the PC: the hint goes.
        peer.emitEvent("/pc", pcEvent(QStringLiteral("phones"), phonesJson({QStringLiteral("10.1.1.7")})));
        QTRY_VERIFY(!screen->noPhoneHint()->isVisibleTo(screen.get()));
    }

    void resetAsksFirst()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({QStringLiteral("http://10.1.1.1:8000/?k=old")})}};
        peer.answers[QStringLiteral("POST /api/pc/pairing/reset")] = {
            {200, pairingAnswer({QStringLiteral("http://10.1.1.1:8000/?k=new")})}};
        auto screen = screenOn(peer.url());
        QTRY_VERIFY(screen->resetButton()->isEnabled());
        QTest::mouseClick(screen->resetButton(), Qt::LeftButton);
        QVERIFY(screen->confirmResetButton()->isVisibleTo(screen.get()));
        QTest::mouseClick(screen->keepPairingButton(), Qt::LeftButton);
        QVERIFY(!screen->confirmResetButton()->isVisibleTo(screen.get()));
        QTest::qWait(200);
        QVERIFY(!peer.requests.contains(QStringLiteral("POST /api/pc/pairing/reset")));

        QTest::mouseClick(screen->resetButton(), Qt::LeftButton);
        QTest::mouseClick(screen->confirmResetButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->codeView()->text(), QStringLiteral("http://10.1.1.1:8000/?k=new"));
        QCOMPARE(peer.requests.count(QStringLiteral("POST /api/pc/pairing/reset")), 1);
    }

    void failedResetKeepsTheCode()
    {
        ScriptedHttp peer;
        const QString url = QStringLiteral("http://10.1.1.1:8000/?k=old");
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({url})}};
        peer.answers[QStringLiteral("POST /api/pc/pairing/reset")] = {{500, R"({"error":"disk full"})"}};
        auto *state = new ConnectPhoneState;
        state->baseUrl = peer.url();
        ConnectPhone screen(nullptr, state);
        auto notifier = std::make_shared<RecordingNotifier>();
        state->setNotifier(notifier);
        QTRY_COMPARE(screen.codeView()->text(), url);
        state->askReset();
        QCoro::waitFor(state->confirmReset());
        QCOMPARE(notifier->errors, QStringList{QStringLiteral("Could not reset pairing: disk full")});
        QCOMPARE(screen.codeView()->text(), url);
        QVERIFY(screen.resetButton()->isEnabled());
    }

    // Sizes in decimal units, as the phone's page and the phone itself show them.
    void sizesAreDecimal_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<QString>("shown");
        QTest::newRow("bytes") << qint64(999) << QStringLiteral("999 B of 4.0 MB · 500 kB/s");
        QTest::newRow("kilobytes") << qint64(1500) << QStringLiteral("1.5 kB of 4.0 MB · 500 kB/s");
        QTest::newRow("rounds up to the next unit") << qint64(999'600) << QStringLiteral("1.0 MB of 4.0 MB · 500 kB/s");
        QTest::newRow("whole numbers from ten") << qint64(2'345'678) << QStringLiteral("2.3 MB of 4.0 MB · 500 kB/s");
        QTest::newRow("gigabytes") << qint64(12'345'678'901) << QStringLiteral("12 GB of 4.0 MB · 500 kB/s");
    }
    void sizesAreDecimal()
    {
        QFETCH(qint64, done);
        QFETCH(QString, shown);
        const PhoneTransfer transfer{QStringLiteral("a.bin"), QStringLiteral("upload"), QStringLiteral("10.1.1.7"),
                                     4'000'000, done, 500'000};
        QCOMPARE(transferProgressText(transfer), shown);
    }

    // A name too long for its row ends with an ellipsis, and keeps its whole text for screen readers.
    void longNamesEndWithAnEllipsis()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({QStringLiteral("http://10.1.1.1:8000/?k=a")})}};
        const QString longName = QStringLiteral("Quarterly financial report with a very long title that goes on and on.pdf");
        const PhoneTransfer report{longName, QStringLiteral("upload"), QStringLiteral("10.1.1.7"), 4000000, 1000000, 0};
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, statusAnswer({QStringLiteral("10.1.1.7")}, {report})}};
        auto screen = screenOn(peer.url());
        QTRY_VERIFY(screen->transferList()->findChild<QLabel *>(QStringLiteral("transferName")));
        QCoreApplication::processEvents();
        const auto *name = qobject_cast<ElidedLabel *>(screen->transferList()->findChild<QLabel *>(QStringLiteral("transferName")));
        QVERIFY(name);
        QCOMPARE(name->text(), longName);
        QVERIFY2(name->shownText().endsWith(QChar(0x2026)) && name->shownText().size() < longName.size(),
                 qPrintable(name->shownText()));
    }

    // The screen follows what the server pushes: the transfer moves on, ends, and the phone goes.
    void transfersFollowTheScriptedServer()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({QStringLiteral("http://10.1.1.1:8000/?k=a")})}};
        const PhoneTransfer video{QStringLiteral("<b>video</b>.mp4"), QStringLiteral("upload"),
                                  QStringLiteral("10.1.1.7"), 4000000, 1000000, 500000};
        PhoneTransfer later = video;
        later.done = 3000000;
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, statusAnswer({QStringLiteral("10.1.1.7")}, {video})}};
        auto screen = screenOn(peer.url());
        QTRY_COMPARE(transferRows(*screen).value(0).section(QLatin1Char('|'), 0, 1),
                     QStringLiteral("<b>video</b>.mp4|25"));
        QCOMPARE(screen->transferList()->findChild<QLabel *>(QStringLiteral("transferName"))->textFormat(),
                 Qt::PlainText); // a phone's file name is shown, never interpreted
        QCOMPARE(screen->phonesLine()->text(), QStringLiteral("1 phone connected: 10.1.1.7"));
        QCOMPARE(transferRows(*screen).value(0).section(QLatin1Char('|'), 2),
                 transferProgressText(video));
        QCOMPARE(peer.joined, QStringList{QStringLiteral("/pc")});
        peer.emitEvent("/pc", pcEvent(QStringLiteral("transfers"), transfersJson({later})));
        QTRY_COMPARE(transferRows(*screen).value(0).section(QLatin1Char('|'), 0, 1),
                     QStringLiteral("<b>video</b>.mp4|75"));
        peer.emitEvent("/pc", pcEvent(QStringLiteral("transfers"), transfersJson({})));
        QTRY_VERIFY(transferRows(*screen).isEmpty());
        QCOMPARE(screen->phonesLine()->text(), QStringLiteral("1 phone connected: 10.1.1.7"));
        peer.emitEvent("/pc", pcEvent(QStringLiteral("phones"), phonesJson({})));
        QTRY_COMPARE(screen->phonesLine()->text(), QStringLiteral("No phone connected yet"));
        // A phone that only moves files over HTTP counts while it does.
        PhoneTransfer download = video;
        download.direction = QStringLiteral("download");
        download.peer = QStringLiteral("10.1.1.9");
        peer.emitEvent("/pc", pcEvent(QStringLiteral("transfers"), transfersJson({download})));
        QTRY_COMPARE(screen->phonesLine()->text(), QStringLiteral("1 phone connected: 10.1.1.9"));
    }

    // Each file that lands is told once: whether the server pushes it, or the question asked on each
    // connection of the link brings it (what landed while the link was away).
    void eachLandedFileIsToldOnce()
    {
        ScriptedHttp peer;
        const qint64 soon = QDateTime::currentMSecsSinceEpoch() + 60000;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 midnight = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
        // Landed today before the watch began: listed, not announced.
        const qint64 earlier = std::max(midnight, before - 60000);
        peer.answers[QStringLiteral("GET /api/pc/status")] = {
            {200, statusAnswer({}, {}, {{QStringLiteral("earlier.txt"), earlier}, {QStringLiteral("first.txt"), soon}})},
            // What the second connection's question brings: one file already told, one that landed meanwhile.
            {200, statusAnswer({}, {}, {{QStringLiteral("b.jpg"), soon + 2}, {QStringLiteral("c.pdf"), soon + 3}})}};
        PhoneActivity activity;
        QSignalSpy received(&activity, &PhoneActivity::fileReceived);
        activity.start(peer.url());
        QTRY_COMPARE(received.size(), 1);
        QVERIFY(activity.reachable);
        peer.emitEvent("/pc", pcEvent(QStringLiteral("landed"), landedJson(QStringLiteral("a.jpg"), soon + 1)));
        peer.emitEvent("/pc", pcEvent(QStringLiteral("landed"), landedJson(QStringLiteral("b.jpg"), soon + 2)));
        peer.emitEvent("/pc", pcEvent(QStringLiteral("landed"), landedJson(QStringLiteral("first.txt"), soon)));
        QTRY_COMPARE(received.size(), 3);

        // The link drops and comes back: the question names the newest file known, and only what is new
        // in its answer is told.
        peer.dropLinks();
        QTRY_VERIFY(!activity.reachable);
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests.size(), 2, 20000);
        QTRY_COMPARE(received.size(), 4); // b.jpg came again in the same answer, before c.pdf
        QStringList told;
        for (const QList<QVariant> &signal : received)
            told << signal.at(0).toString();
        QCOMPARE(told, (QStringList{QStringLiteral("first.txt"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                    QStringLiteral("c.pdf")}));
        QStringList listed;
        for (const auto &[name, at] : activity.receivedToday)
            listed << name;
        QCOMPARE(listed, (QStringList{QStringLiteral("c.pdf"), QStringLiteral("b.jpg"), QStringLiteral("a.jpg"),
                                      QStringLiteral("first.txt"), QStringLiteral("earlier.txt")}));
        // The first question: what landed today, so the list holds it; the next one starts after the newest
        // file told.
        const qint64 firstSince = peer.requests.first().section(QStringLiteral("since="), 1).toLongLong();
        QCOMPARE(firstSince, midnight - 1);
        QCOMPARE(peer.requests.at(1), QStringLiteral("GET /api/pc/status?since=") + QString::number(soon + 2));
        QCOMPARE(peer.joined, (QStringList{QStringLiteral("/pc"), QStringLiteral("/pc")}));
    }

    // The screens hear of an event only when it says something new, and nothing is asked of the server
    // between its events.
    void unchangedEventsChangeNothing()
    {
        ScriptedHttp peer;
        const PhoneTransfer video{QStringLiteral("video.mp4"), QStringLiteral("upload"), QStringLiteral("10.1.1.7"),
                                  4000000, 1000000, 500000};
        PhoneTransfer further = video;
        further.done = 2000000;
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, statusAnswer({QStringLiteral("10.1.1.7")}, {video})}};
        PhoneActivity activity;
        QSignalSpy changes(&activity, &PhoneActivity::changed);
        activity.start(peer.url());
        QTRY_COMPARE(changes.size(), 1); // the first answer
        const QByteArray same = pcEvent(QStringLiteral("transfers"), transfersJson({video}));
        peer.emitEvent("/pc", same);
        peer.emitEvent("/pc", pcEvent(QStringLiteral("phones"), phonesJson({QStringLiteral("10.1.1.7")})));
        peer.emitEvent("/pc", same);
        peer.emitEvent("/pc", pcEvent(QStringLiteral("transfers"), transfersJson({further})));
        QTRY_COMPARE(changes.size(), 2); // only the transfer that moved on
        peer.emitEvent("/pc", same);
        QTRY_COMPARE(changes.size(), 3); // back to what it was
        QCOMPARE(peer.requests.size(), 1); // the events came without being asked for
        activity.stop();
        QCOMPARE(changes.size(), 4); // what was known is forgotten
        QVERIFY(activity.phones.isEmpty() && activity.transfers.isEmpty() && !activity.reachable);
    }

    // The watch recovers on its own: a question that got no usable answer is asked again while the link is
    // up, and an answer that left the server before an event does not undo that event.
    void watchRecoversAndKeepsTheNewest()
    {
        ScriptedHttp peer;
        const PhoneTransfer video{QStringLiteral("video.mp4"), QStringLiteral("upload"), QStringLiteral("10.1.1.7"),
                                  4000000, 1000000, 500000};
        peer.answers[QStringLiteral("GET /api/pc/status")] = {
            {503, "busy"}, {200, statusAnswer({QStringLiteral("10.1.1.7")}, {video}), 800}};
        PhoneActivity activity;
        activity.start(peer.url());
        QTRY_COMPARE(peer.requests.size(), 2); // asked again after the 503
        QVERIFY(!activity.reachable);
        // The transfer ends while the second answer, which still lists it, is on its way.
        peer.emitEvent("/pc", pcEvent(QStringLiteral("transfers"), transfersJson({})));
        QTRY_VERIFY(activity.reachable);
        QVERIFY(activity.transfers.isEmpty());
        QCOMPARE(activity.phones, QStringList{QStringLiteral("10.1.1.7")}); // no phones event came: the answer's
    }

    // Two watches on the same server share its link: one that stops leaves the other listening.
    void watchesShareTheLink()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, statusAnswer({}, {})}};
        PhoneActivity first;
        PhoneActivity second;
        QSignalSpy received(&second, &PhoneActivity::fileReceived);
        first.start(peer.url());
        second.start(peer.url());
        QTRY_VERIFY(first.reachable && second.reachable);
        first.stop();
        QVERIFY(!first.reachable);
        const qint64 soon = QDateTime::currentMSecsSinceEpoch() + 60000;
        peer.emitEvent("/pc", pcEvent(QStringLiteral("landed"), landedJson(QStringLiteral("kept.txt"), soon)));
        QTRY_COMPARE(received.size(), 1);
        QVERIFY(second.reachable);
        QCOMPARE(peer.links(), 1);
    }

    // Several files that land within seconds: banners stay one at a time, and each file is told: what lands
    // while one shows is told together in the next.
    void landedFilesAreToldInGroups()
    {
        ServerStatusState dashboard;
        auto notifier = std::make_shared<RecordingNotifier>();
        dashboard.setNotifier(notifier);
        const auto messages = [&] { return notifier->successes; };
        for (int i = 1; i <= 4; ++i)
            emit dashboard.phoneActivity->fileReceived(QStringLiteral("IMG_000%1.jpg").arg(i));
        QCOMPARE(messages(), QStringList{QStringLiteral("File received: IMG_0001.jpg")});
        QTRY_COMPARE_WITH_TIMEOUT(messages().size(), 2, ServerStatusState::receivedGapMs + 3000);
        QCOMPARE(messages().at(1), QStringLiteral("3 files received: IMG_0002.jpg and 2 more"));
        emit dashboard.phoneActivity->fileReceived(QStringLiteral("late.pdf"));
        QCOMPARE(messages().size(), 2); // in the pause after the group's banner
        QTRY_COMPARE_WITH_TIMEOUT(messages().size(), 3, ServerStatusState::receivedGapMs + 3000);
        QCOMPARE(messages().at(2), QStringLiteral("File received: late.pdf"));
        QCOMPARE(ServerStatusState::receivedText({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}),
                 QStringLiteral("2 files received: a.jpg and b.jpg"));
    }

    // The screen lists what landed today, each with the way to it in the file manager.
    void receivedTodayShowsEachInItsFolder()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({QStringLiteral("http://10.1.1.1:8000/?k=a")})}};
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        peer.answers[QStringLiteral("GET /api/pc/status")] = {
            {200, statusAnswer({}, {}, {{QStringLiteral("report.pdf"), now + 1000}, {QStringLiteral("IMG_0001.jpg"), now + 2000}})},
            {200, statusAnswer({}, {})}};
        auto launcher = std::make_shared<RecordingLauncher>();
        auto screen = screenOn(peer.url(), [&](ConnectPhoneState &state) {
            state.setFolderServices(QStringLiteral("/home/me/Desktop/Norvadrop Received"), launcher);
        });
        QTRY_COMPARE(screen->receivedList()->findChildren<QLabel *>(QStringLiteral("receivedName")).size(), 2);
        QVERIFY(screen->receivedList()->isVisibleTo(screen.get()));
        const auto names = screen->receivedList()->findChildren<QLabel *>(QStringLiteral("receivedName"));
        QCOMPARE(names.at(0)->text(), QStringLiteral("IMG_0001.jpg")); // the newest first
        const auto buttons = screen->receivedList()->findChildren<QToolButton *>(QStringLiteral("showInFolder"));
        QCOMPARE(buttons.size(), 2);
        buttons.at(1)->click();
        QTRY_COMPARE(launcher->started.size(), 1);
        QCOMPARE(launcher->started.first().first, platform::fileManagerProgram());
        QCOMPARE(launcher->started.first().second,
                 platform::showInFolderArguments(QStringLiteral("/home/me/Desktop/Norvadrop Received/report.pdf")));
    }

    // The lists change in place: a transfer's row stays while its figures move, a file's row stays when
    // another lands (so a focused "Show in folder" keeps focus), and neither touches the code's side.
    void listsChangeInPlace()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({QStringLiteral("http://10.1.1.1:8000/?k=a")})}};
        const auto transfer = [](const char *name, qint64 done) {
            return PhoneTransfer{QString::fromLatin1(name), QStringLiteral("upload"), QStringLiteral("10.1.1.7"),
                                 4000000, done, 0};
        };
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        peer.answers[QStringLiteral("GET /api/pc/status")] = {
            {200, statusAnswer({QStringLiteral("10.1.1.7")},
                               {transfer("a", 0), transfer("b", 0), transfer("c", 0), transfer("d", 0)},
                               {{QStringLiteral("first.pdf"), now + 1000}})}};
        auto screen = screenOn(peer.url());
        QTRY_COMPARE(transferRows(*screen).size(), 3);
        auto *more = screen->transferList()->findChild<QLabel *>(QStringLiteral("moreTransfers"));
        QVERIFY(more && more->isVisibleTo(screen.get()));
        QCOMPARE(more->text(), QStringLiteral("and 1 more"));
        const QList<QWidget *> rows = screen->transferList()->findChildren<QWidget *>(QStringLiteral("transfer"));
        QTRY_COMPARE(screen->receivedList()->findChildren<QToolButton *>(QStringLiteral("showInFolder")).size(), 1);
        QToolButton *first = screen->receivedList()->findChild<QToolButton *>(QStringLiteral("showInFolder"));
        QApplication::setActiveWindow(screen.get());
        first->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), first);
        QSignalSpy codeSide(screen->state(), &ConnectPhoneState::changed);

        peer.emitEvent("/pc", pcEvent(QStringLiteral("transfers"),
                                      transfersJson({transfer("a", 2000000), transfer("b", 0), transfer("c", 0)})));
        QTRY_COMPARE(transferRows(*screen).value(0).section(QLatin1Char('|'), 0, 1), QStringLiteral("a|50"));
        QCOMPARE(screen->transferList()->findChildren<QWidget *>(QStringLiteral("transfer")), rows);
        QVERIFY(!more->isVisibleTo(screen.get()));
        peer.emitEvent("/pc", pcEvent(QStringLiteral("transfers"), transfersJson({transfer("b", 3000000)})));
        QTRY_COMPARE(transferRows(*screen), QStringList{QStringLiteral("b|75|") + transferProgressText(transfer("b", 3000000))});
        QCOMPARE(screen->transferList()->findChildren<QWidget *>(QStringLiteral("transfer")), QList<QWidget *>{rows.first()});

        peer.emitEvent("/pc", pcEvent(QStringLiteral("landed"), landedJson(QStringLiteral("second.jpg"), now + 2000)));
        QTRY_COMPARE(screen->receivedList()->findChildren<QToolButton *>(QStringLiteral("showInFolder")).size(), 2);
        QCOMPARE(QApplication::focusWidget(), first);
        const auto names = screen->receivedList()->findChildren<QLabel *>(QStringLiteral("receivedName"));
        QCoreApplication::processEvents();
        const auto top = [&](const QString &name) {
            for (QLabel *label : names)
                if (label->text() == name)
                    return label->mapTo(screen.get(), QPoint()).y();
            return -1;
        };
        QVERIFY2(top(QStringLiteral("second.jpg")) < top(QStringLiteral("first.pdf")), "the newest stands first");
        QCOMPARE(codeSide.size(), 0);
    }

    // A file whose SHA-256 on the PC matched the phone's is said to be verified: in its banner, and in
    // the list of what landed today. One sent without (an older page) is simply received.
    void verifiedFilesAreSaidSo()
    {
        ScriptedHttp peer;
        peer.answers[QStringLiteral("GET /api/pc/pairing")] = {{200, pairingAnswer({QStringLiteral("http://10.1.1.1:8000/?k=a")})}};
        const qint64 soon = QDateTime::currentMSecsSinceEpoch() + 60000;
        const QByteArray landed = statusAnswer({}, {}, {{QStringLiteral("checked.pdf"), soon}, {QStringLiteral("plain.txt"), soon + 1}},
                                               {soon});
        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, landed}, {200, statusAnswer({}, {})}};

        PhoneActivity activity;
        QSignalSpy received(&activity, &PhoneActivity::fileReceived);
        activity.start(peer.url());
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 10000);
        QCOMPARE(received.at(0), (QList<QVariant>{QStringLiteral("checked.pdf"), true}));
        QCOMPARE(received.at(1), (QList<QVariant>{QStringLiteral("plain.txt"), false}));
        activity.stop();

        ServerStatusState dashboard;
        auto notifier = std::make_shared<RecordingNotifier>();
        dashboard.setNotifier(notifier);
        emit dashboard.phoneActivity->fileReceived(QStringLiteral("checked.pdf"), true);
        QCOMPARE(notifier->successes, QStringList{QStringLiteral("File received and verified: checked.pdf")});

        peer.answers[QStringLiteral("GET /api/pc/status")] = {{200, landed}, {200, statusAnswer({}, {})}};
        auto screen = screenOn(peer.url());
        QTRY_COMPARE(screen->receivedList()->findChildren<QLabel *>(QStringLiteral("receivedName")).size(), 2);
        const auto marks = screen->receivedList()->findChildren<QLabel *>(QStringLiteral("receivedVerified"));
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first()->text(), QStringLiteral("✓ verified"));
        QCOMPARE(marks.first()->parentWidget()->findChild<QLabel *>(QStringLiteral("receivedName"))->text(),
                 QStringLiteral("checked.pdf"));
        // A picture of the list to look at, when asked for.
        if (const QString dir = qEnvironmentVariable("NORVA_CLIENT_ARTIFACTS"); !dir.isEmpty())
            QVERIFY(screen->grab().save(dir + QStringLiteral("/connect-phone-verified.png")));
    }

    // The real companion server: the code pairs, the reset drops the old code, an upload shows and lands.
    void realServer()
    {
        QTemporaryDir dirs;
        ServerProcess server;
        QVERIFY2(server.start({QStringLiteral("--host"), QStringLiteral("0.0.0.0"), QStringLiteral("--port"),
                               QStringLiteral("0"), QStringLiteral("--received"), dirs.filePath(QStringLiteral("received")),
                               QStringLiteral("--config"), dirs.filePath(QStringLiteral("config"))}),
                 qPrintable(server.error));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port);

        auto dashboard = std::make_unique<ServerStatusState>();
        auto notifier = std::make_shared<RecordingNotifier>();
        dashboard->setNotifier(notifier);
        dashboard->serverUrl = base;
        dashboard->isOnline = true;
        emit dashboard->changed(); // the dashboard watches the phones while the server is on

        auto *state = new ConnectPhoneState(dashboard->phoneActivity);
        state->baseUrl = base;
        ConnectPhone screen(dashboard->phoneActivity, state);
        screen.resize(850, 550);
        screen.show();
        QTRY_VERIFY(!screen.codeView()->text().isEmpty());
        // Both ends of the namespace's cable are this PC's: two addresses to choose from.
        const QString port = QString::number(server.port);
        QTRY_COMPARE(state->urls.size(), 2);
        QVERIFY(state->urls.at(0).startsWith(QStringLiteral("http://10.77.0.")));
        screen.addressChoice()->setCurrentIndex(1);
        const QString code = decode(screen.codeView()->grab().toImage());
        QCOMPARE(code, state->urls.at(1));
        QVERIFY(code.contains(QLatin1Char(':') + port + QStringLiteral("/?k=")));

        // The decoded address pairs: the phone's browser follows it and may list the files from then on.
        const QByteArray token = QUrl(code).query().section(QLatin1Char('='), 1).toUtf8();
        const QString phoneBase = code.section(QLatin1Char('/'), 0, 2);
        QCOMPARE(send("GET", phoneBase + QStringLiteral("/api/files")).status, 401);
        QCOMPARE(send("GET", phoneBase + QStringLiteral("/api/files"), {}, {{"Authorization", "Bearer " + token}}).status,
                 200);

        // Reset: a new code, and the old one no longer lets anyone in.
        QTest::mouseClick(screen.resetButton(), Qt::LeftButton);
        QTest::mouseClick(screen.confirmResetButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen.codeView()->text().isEmpty() && screen.codeView()->text() != code);
        QCOMPARE(QUrl(screen.codeView()->text()).host(), QUrl(code).host()); // the chosen address stays
        QCOMPARE(send("GET", phoneBase + QStringLiteral("/api/files"), {}, {{"Authorization", "Bearer " + token}}).status,
                 401);
        const QByteArray newToken = QUrl(screen.codeView()->text()).query().section(QLatin1Char('='), 1).toUtf8();

        // An upload by an HTTP client, its body held back halfway: the screen shows it under way.
        const QByteArray bytes(200000, 'n');
        const Http started = send("POST", phoneBase + QStringLiteral("/api/uploads"),
                                  R"({"name":"notes.txt","size":200000})",
                                  {{"Authorization", "Bearer " + newToken}, {"Content-Type", "application/json"}});
        QCOMPARE(started.status, 201);
        const QString id = QJsonDocument::fromJson(started.body).object().value(QStringLiteral("id")).toString();
        QTcpSocket phone;
        phone.connectToHost(QUrl(code).host(), server.port);
        QVERIFY(phone.waitForConnected(5000));
        phone.write("PUT /api/uploads/" + id.toUtf8() + " HTTP/1.1\r\nHost: " + QUrl(code).host().toUtf8() + ":" +
                    port.toUtf8() + "\r\nAuthorization: Bearer " + newToken +
                    "\r\nUpload-Offset: 0\r\nContent-Length: 200000\r\n\r\n" + bytes.left(100000));
        QTRY_COMPARE_WITH_TIMEOUT(transferRows(screen).value(0).section(QLatin1Char('|'), 0, 1),
                                  QStringLiteral("notes.txt|50"), 5000);
        QTRY_VERIFY(screen.phonesLine()->text().startsWith(QStringLiteral("1 phone connected")));
        phone.write(bytes.mid(100000));
        QTRY_VERIFY_WITH_TIMEOUT(transferRows(screen).isEmpty(), 5000);
        // Wherever the user is, the dashboard tells that the file has landed.
        QTRY_COMPARE_WITH_TIMEOUT(notifier->successes,
                                  QStringList{ServerStatusState::fileReceivedPrefix() + QStringLiteral("notes.txt")}, 5000);
        QFile landed(dirs.filePath(QStringLiteral("received/notes.txt")));
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(landed.readAll(), bytes);
    }
};

QTEST_MAIN(TestConnectPhone)
#include "tst_connect_phone.moc"
