// The dashboard's state: whether the companion server is on, its launch and stop, the link to it, and
// the received-files folder. Knows no widgets: the dashboard widget draws it and tests drive it alone.
#pragma once

#include "notifications/notifier.h"
#include "platform/services.h"
#include "screens/phone_activity.h"
#include "screens/server_control.h"
#include "screens/tool_context.h"
#include "system/styles.h"

#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace norva {

namespace sio {
class Socket;
}

// What the dashboard's state needs of the outside world; production values by default.
struct ServerStatusServices
{
    std::shared_ptr<platform::ProcessLauncher> launcher = platform::systemProcessLauncher();
    std::shared_ptr<platform::ProcessKiller> killer = platform::systemProcessKiller();
    std::shared_ptr<platform::SettingsStore> settings = platform::applicationSettings();
    std::function<QString()> clientDirectory = platform::clientDirectory;
    QString serverAsset = QStringLiteral(":/assets/files/server.exe");
    std::function<QString()> computerName = platform::computerName;
    std::function<QString()> receivedFolder = platform::receivedFolderPath;
    QString fileManager = platform::fileManagerProgram();
};

class ServerStatusState : public QObject
{
    Q_OBJECT
public:
    static inline const QString serverPidKey = ServerControl::pidKey;
    static inline const QString serverImageName = ServerControl::imageName;

    explicit ServerStatusState(ServerStatusServices services = {}, QObject *parent = nullptr);

    AppTextStyles textStyles;
    bool isOnline = false;
    bool isBusy = false;
    bool isSyncHovered = false;
    bool isUploadHovered = false;
    bool isConnectHovered = false;
private:
    ServerControl m_process; // made from the services before they are kept (declared before m_services)

public:
    std::optional<qint64> &serverProcess = m_process.id; // the id of the server this dashboard launched
    QString serverUrl = QStringLiteral("http://127.0.0.1:8000");
    sio::Socket *socket = nullptr; // the link, set by the first connectSocket
    // What the phones do, watched while the server is on: the count of phones, and a banner for each
    // file that lands from one.
    PhoneActivity *phoneActivity;
    static QString fileReceivedPrefix() { return tr("File received: "); }
    static QString fileVerifiedPrefix() { return tr("File received and verified: "); }
    // Files that land while a "received" banner shows, or in the pause after it, are told together in the
    // next one, so that each is told even when several land within seconds ("4 files received: IMG_0001.jpg
    // and 3 more"), and the banners never cover the way back and the caption buttons for long: after each,
    // this long without one.
    static constexpr int receivedGapMs = 2000;
    // "verified" when every one of them arrived verified.
    static QString receivedText(const QStringList &names, bool allVerified = false);

    // Where banners go; without one, outcomes reach only the console.
    void setNotifier(std::shared_ptr<Notifier> notifier) { m_notifier = std::move(notifier); }
    // What the tools' screens get of the dashboard: the link, the watch on the phones, the banners.
    ToolContext toolContext() const { return {socket, phoneActivity, m_notifier}; }

    QString getPcName() const;
    void onPowerTapped();
    QCoro::Task<> openReceivedFolder();
    void onSyncHovered(bool hovered);
    void onUploadHovered(bool hovered);
    void onConnectHovered(bool hovered);

    // Launching and stopping the companion server; both report their own failures.
    QCoro::Task<> startServer();
    QCoro::Task<> stopServer();

    // The link to the companion server, and its two handlers.
    void connectSocket();
    void onSocketConnected();
    void onSocketDisconnected(const QString &reason);

    // What happened that a user away from the window would want to hear of, and which screen tells more.
    enum class News
    {
        Received, // files landed: Connect a Phone's "Received today"
        Phone,    // a phone connected: Connect a Phone
        Text      // a text came from a phone: the text screen
    };
    Q_ENUM(News)

signals:
    void changed();
    // Told also while the window is active; whoever shows it decides whether the user needs it.
    void news(const QString &message, ServerStatusState::News kind);

private:
    void tellLanded(const QString &name, bool verified);
    void tellWaiting();
    void tellNewPhones();
    QStringList m_phonesKnown;
    bool m_phonesSeen = false; // the watch has heard from the server since it last lost it
    void onLinkEvent(const QString &event, const QJsonArray &args);
    QString m_lastTextHeard;
    QStringList m_landedWaiting;   // landed while the last "received" banner showed, or since
    bool m_waitingVerified = true; // every one of those arrived verified
    bool m_receivedShowing = false;
    QTimer m_receivedGap;          // the pause after a "received" banner

    void followOnline();
    void reportHandlerFailure(const QString &event, const QString &description);
    void showSuccess(const QString &message);
    void showError(const QString &message);

    ServerStatusServices m_services;
    std::shared_ptr<Notifier> m_notifier;
    bool m_checkingServer = false; // a start is asking whether the server it launched still runs
};

} // namespace norva
