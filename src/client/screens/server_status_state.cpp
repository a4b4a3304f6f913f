/*
 * Holds the dashboard's state and runs the server's start and stop, the link to it, and the news
 * about phones and files. A change of the public flags is followed by changed(), which redraws the
 * dashboard and, through followOnline(), starts or stops the phone watch. Starting and stopping
 * are coroutines that can outlive this object, so they test a QPointer after each wait before
 * touching a member. The flags isBusy and m_checkingServer keep power taps from overlapping them.
 */
#include "screens/server_status_state.h"

#include "logging.h"
#include "platform/console.h"
#include "platform/files.h"
#include "socketio/socketio.h"
#include "protocol/app_rules.h"

#include <QJsonArray>
#include <QPointer>

#include <stdexcept>
#include <utility>

namespace norva {
namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what()); // our failures carry UTF-8 texts
}

} // namespace

// Members are initialised in the order the class declares them, so m_process has to be declared
// before m_services: its initialiser copies from `services`, which the one of m_services moves
// away.
ServerStatusState::ServerStatusState(ServerStatusServices services, QObject *parent)
    : QObject(parent),
      m_process({services.launcher, services.killer, services.settings, services.clientDirectory, services.serverAsset}),
      phoneActivity(new PhoneActivity(this)), m_services(std::move(services))
{
    // Because of this connection, code that sets isOnline must also emit changed(), or the phone
    // watch stays as it was.
    connect(this, &ServerStatusState::changed, this, &ServerStatusState::followOnline);
    connect(phoneActivity, &PhoneActivity::fileReceived, this, &ServerStatusState::tellLanded);
    connect(phoneActivity, &PhoneActivity::phonesChanged, this, &ServerStatusState::tellNewPhones);
    m_receivedGap.setSingleShot(true);
    m_receivedGap.setInterval(receivedGapMs);
    m_receivedGap.setTimerType(Qt::PreciseTimer); // a coarse one may end the pause early
    connect(&m_receivedGap, &QTimer::timeout, this, &ServerStatusState::tellWaiting);
}

// `names` must not be empty, which tellWaiting() ensures. Five names starting with a.jpg give "5
// files received: a.jpg and 4 more": the first is named and the rest counted.
QString ServerStatusState::receivedText(const QStringList &names, bool allVerified)
{
    if (names.size() == 1)
        return (allVerified ? fileVerifiedPrefix() : fileReceivedPrefix()) + names.first();
    const QString what = allVerified ? tr("files received and verified") : tr("files received");
    if (names.size() == 2)
        return tr("2 %1: %2 and %3").arg(what, names[0], names[1]);
    return tr("%1 %2: %3 and %4 more").arg(names.size()).arg(what, names.first()).arg(names.size() - 1);
}

void ServerStatusState::tellLanded(const QString &name, bool verified)
{
    m_landedWaiting << name;
    // One unverified file is enough to clear the flag for the whole batch: arrivals of true,
    // false, true end as false, and the banner then claims no verification.
    m_waitingVerified = m_waitingVerified && verified;
    // Banners show one at a time: one that came now would replace the last before it could be read.
    if (!m_receivedShowing && !m_receivedGap.isActive())
        tellWaiting();
}

// Runs from tellLanded() when no banner stands in the way, and again when the pause after a banner
// ends. Files that landed in between are told together: if b and c land while the banner for a
// shows, the next one names both.
void ServerStatusState::tellWaiting()
{
    if (m_landedWaiting.isEmpty())
        return;
    // Taken out before the banner shows, so files that land during it start a new batch. The flag
    // goes back to true, the value from which the next batch can be narrowed down.
    const QStringList names = std::exchange(m_landedWaiting, {});
    const QString text = receivedText(names, std::exchange(m_waitingVerified, true));
    // Set before the banner is asked for, since `gone` clears it: the other way round, a `gone`
    // that ran at once would leave it set and hold back all later banners.
    m_receivedShowing = true;
    const QPointer<ServerStatusState> self(this);
    const auto gone = [self] {
        if (!self)
            return;
        self->m_receivedShowing = false;
        self->m_receivedGap.start();
    };
    // With no notifier the banner counts as gone immediately, and the pause still spaces out the
    // news.
    if (m_notifier)
        m_notifier->showSuccessUntilGone(text, gone);
    else
        gone();
    emit news(names.size() == 1 ? tr("%1 received from the phone").arg(names.first()) : text, News::Received);
}

void ServerStatusState::tellNewPhones()
{
    // Those already there when the watch first hears from the server stay quiet (also after the link comes
    // back); a phone that comes while it listens is news.
    if (!phoneActivity->reachable) {
        m_phonesKnown.clear();
        m_phonesSeen = false;
        return;
    }
    const QStringList now = phoneActivity->phones;
    // The first list after the watch becomes reachable is only taken as the baseline. From then
    // on, going from {A} to {A, B} tells B.
    if (!std::exchange(m_phonesSeen, true)) {
        m_phonesKnown = now;
        return;
    }
    for (const QString &phone : now)
        if (!m_phonesKnown.contains(phone))
            emit news(tr("A phone connected: %1").arg(phone), News::Phone);
    // Replaced rather than added to, so a phone that left is forgotten and counts as new when it
    // returns.
    m_phonesKnown = now;
}

// Runs on each changed(), hovering over a tile included, so start() and stop() are called
// repeatedly with the same outcome and have to bear that.
void ServerStatusState::followOnline()
{
    if (isOnline)
        phoneActivity->start(serverUrl);
    else
        phoneActivity->stop();
}

// A missing function and an empty name both end as "Unknown".
QString ServerStatusState::getPcName() const
{
    const QString name = m_services.computerName ? m_services.computerName() : QString();
    return name.isEmpty() ? tr("Unknown") : name;
}

// The two flags cover different spans: m_checkingServer is set while a known server is checked,
// before isBusy is, and isBusy during a launch or a stop.
void ServerStatusState::onPowerTapped()
{
    // A start or stop already under way owns the flags; overlapping ones would only leak a server.
    if (isBusy || m_checkingServer)
        return;
    if (isOnline)
        stopServer();
    else
        startServer();
}

QCoro::Task<> ServerStatusState::openReceivedFolder()
{
    // Nobody awaits this task: whatever escapes ends here, as one console line.
    try {
        const QPointer<ServerStatusState> self(this);
        const QString path = m_services.receivedFolder ? m_services.receivedFolder() : QString();
        bool exists = false;
        if (!path.isEmpty()) {
            exists = co_await platform::isDirectory(path);
            // The wait may have outlived the dashboard, and m_services must not be read after
            // that.
            if (!self)
                co_return;
        }
        if (!exists) {
            console::print(QStringLiteral("Folder does not exist"));
            co_return;
        }
        // Waited for until the file manager's process exists, never for its end.
        const auto launcher = m_services.launcher;
        // Copies in the coroutine's frame, like the shared launcher above: the launch needs
        // nothing of this object once it waits.
        const QString program = m_services.fileManager;
        const QStringList arguments{path};
        // Caught here to print a message of its own; the outer handler takes what fails before the
        // launch.
        try {
            co_await launcher->startDetached(program, arguments);
        } catch (const std::exception &error) {
            console::print(QStringLiteral("❌ Failed to open the folder: ") + describe(error));
        }
    } catch (const std::exception &error) {
        console::reportUnhandled(error);
    }
}

void ServerStatusState::onSyncHovered(bool hovered)
{
    isSyncHovered = hovered;
    emit changed();
}

void ServerStatusState::onUploadHovered(bool hovered)
{
    isUploadHovered = hovered;
    emit changed();
}

void ServerStatusState::onConnectHovered(bool hovered)
{
    isConnectHovered = hovered;
    emit changed();
}

// A server launched earlier is checked first: if it runs, only the flag and the link are renewed.
// Otherwise the program is located, launched and remembered in turn, with isBusy set from before
// the first of these waits until the end or a failure.
QCoro::Task<> ServerStatusState::startServer()
{
    const QPointer<ServerStatusState> self(this);
    if (serverProcess) {
        // A server that has ended on its own since is launched again, as at a first start.
        m_checkingServer = true;
        // Outside the try block below: stillRuns() itself turns a std::exception into true, so the
        // flag set above is cleared again afterwards.
        const bool running = co_await m_process.stillRuns();
        if (!self)
            co_return;
        m_checkingServer = false;
        if (running) {
            const QString pid = QString::number(*serverProcess);
            console::print(QStringLiteral("Server is already running with PID: ") + pid);
            isOnline = true;
            emit changed();
            showSuccess(tr(" Client  is already running with PID: %1").arg(pid));
            connectSocket();
            co_return;
        }
        qCDebug(lcScreens) << "server" << *serverProcess << "has ended; launching a new one";
        // Cleared, so that a launch that fails below does not leave the id of the ended process
        // behind.
        serverProcess.reset();
    }
    try {
        isBusy = true;
        emit changed();

        const ServerControl::Program program = co_await m_process.locate();
        if (!self)
            co_return;
        if (program.installed)
            showSuccess(tr(" Client Start Successfully"));

        const qint64 pid = co_await m_process.launch(program.path);
        if (!self)
            co_return;
        // Kept as soon as it is known. Should remember() fail, the next power tap finds this
        // process by its id and does not launch a second one.
        serverProcess = pid;

        connectSocket();
        console::print(QStringLiteral("✅ Server started with PID: ") + QString::number(pid));

        co_await m_process.remember(pid);
        if (!self)
            co_return;
        // Set without waiting for the link, whose own connect event may have set it already.
        isOnline = true;
        isBusy = false;
        emit changed();
    } catch (const std::exception &error) {
        // A failure can also arrive after the dashboard has closed, and is then dropped.
        if (!self)
            co_return;
        console::print(QStringLiteral("❌ Failed to start server: ") + describe(error));
        showError(tr("Failed to start server: %1").arg(describe(error)));
        isBusy = false;
        emit changed();
    }
}

// A stop that finds nothing or throws leaves isOnline and serverProcess as they were, so the power
// control still offers to stop.
QCoro::Task<> ServerStatusState::stopServer()
{
    const QPointer<ServerStatusState> self(this);
    isBusy = true;
    emit changed();
    try {
        const ServerControl::Stopped stopped = co_await m_process.stop();
        if (!self)
            co_return;
        switch (stopped) {
        case ServerControl::Stopped::ByName:
        case ServerControl::Stopped::ById:
            // The changed() that follows also stops the phone watch, through followOnline().
            isOnline = false;
            serverProcess.reset();
            emit changed();
            // Only a stop of them all is told: the one by its id may have found nothing to end.
            if (stopped == ServerControl::Stopped::ByName)
                showSuccess(tr("Server stopped successfully"));
            break;
        case ServerControl::Stopped::NotFound:
            console::print(QStringLiteral("❌ Failed to stop server."));
            showError(tr("Failed to stop server"));
            break;
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        console::print(QStringLiteral("❌ Error stopping the server: ") + describe(error));
        showError(tr("Error stopping server: %1").arg(describe(error)));
    }
    // Reached on success, on NotFound and after an exception alike, or the power control would
    // stay locked.
    isBusy = false;
    emit changed();
}

// Called at construction and by startServer(), so it can run more than once. Qt::UniqueConnection
// keeps the signal connections from doubling; it works for the member functions used here, but
// would not for lambdas.
void ServerStatusState::connectSocket()
{
    try {
        sio::ClientOptions options;
        options.transports = QStringList{QStringLiteral("websocket")};
        // Opening is left to the explicit open() below.
        options.autoConnect = false;
        // A null socket is turned into an exception, so that it ends in the same banner as a
        // failure of io().
        socket = sio::io(serverUrl, options);
        if (!socket)
            throw std::runtime_error("no link for " + serverUrl.toStdString());
        socket->open();
        // A handler that throws is the application's unhandled error; the link itself goes on.
        connect(socket, &sio::Socket::handlerFailed, this, &ServerStatusState::reportHandlerFailure,
                Qt::UniqueConnection);
        // Unlike the signal connections, the handlers given to on() are not tied to this object's
        // lifetime, so they go through a guarded pointer.
        const QPointer<ServerStatusState> self(this);
        socket->on(QStringLiteral("connect"), [self](const QJsonArray &) {
            if (self)
                self->onSocketConnected();
        });
        socket->on(QStringLiteral("disconnect"), [self](const QJsonArray &args) {
            if (self)
                self->onSocketDisconnected(args.isEmpty() ? QString() : args.first().toString());
        });
        // What a phone sends is news for a user away from the window (not a handler: the text screen drops
        // every "message" handler when it closes).
        connect(socket, &sio::Socket::eventReceived, this, &ServerStatusState::onLinkEvent, Qt::UniqueConnection);
    } catch (const std::exception &) {
        showError(tr("Failed to connect to Server Socket!"));
    }
}

// An event without arguments, or whose first one is not a string, gives an empty text and is
// ignored. So is a repeat of the last text: "a", "a", "b" makes two pieces of news.
void ServerStatusState::onLinkEvent(const QString &event, const QJsonArray &args)
{
    if (event != QLatin1String(protocol::app::textEvent))
        return;
    const QString text = args.isEmpty() ? QString() : args.first().toString();
    if (text.isEmpty() || text == m_lastTextHeard)
        return;
    m_lastTextHeard = text;
    emit news(tr("Text received from the phone"), News::Text);
}

// Runs on the link's connect event, whoever started the server: one that was already listening
// turns the dashboard on too.
void ServerStatusState::onSocketConnected()
{
    console::print(QStringLiteral("Connected: ") + socket->id());
    socket->emitEvent(QLatin1String(protocol::app::textEvent), QJsonArray{QLatin1String(protocol::app::pcGreeting)});
    isOnline = true;
    emit changed();
}

void ServerStatusState::onSocketDisconnected(const QString &)
{
    console::print(QStringLiteral("Disconnected"));
    // serverProcess is kept on purpose of the next start: if the process still runs, startServer()
    // reconnects to it and launches nothing.
    isOnline = false;
    emit changed();
}

void ServerStatusState::reportHandlerFailure(const QString &, const QString &description)
{
    console::reportUnhandled(description);
}

// Without a notifier the message is dropped, here and in showError().
void ServerStatusState::showSuccess(const QString &message)
{
    if (m_notifier)
        m_notifier->showSuccess(message);
}

void ServerStatusState::showError(const QString &message)
{
    if (m_notifier)
        m_notifier->showError(message);
}

} // namespace norva
