// The dashboard: the PC's name, whether the companion server is on, the power control, the
// received-files folder, and the two tools while the server is on.
#pragma once

#include "platform/services.h"
#include "system/styles.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace norva::sio {
class Socket;
}

// What the dashboard's state needs of the outside world; production values by default.
struct ServerStatusServices
{
    std::shared_ptr<platform::ProcessLauncher> launcher = platform::systemProcessLauncher();
    std::shared_ptr<platform::ShellRunner> shell = platform::systemShellRunner();
    std::shared_ptr<platform::SettingsStore> settings = platform::applicationSettings();
    std::function<QString()> clientDirectory = platform::clientDirectory;
    QString serverAsset = QStringLiteral(":/assets/files/server.exe");
    std::function<QString()> computerName = platform::computerName;
    std::function<QString()> receivedFolder = platform::receivedFolderPath;
    std::function<void(const QString &)> openFolder = platform::openFolder;
};

class ServerStatusState : public QObject
{
    Q_OBJECT
public:
    static inline const QString serverPidKey = QStringLiteral("server_pid");

    explicit ServerStatusState(ServerStatusServices services = {}, QObject *parent = nullptr);

    AppTextStyles textStyles;
    bool isOnline = false;
    bool isBusy = false;
    bool isSyncHovered = false;
    bool isUploadHovered = false;
    std::optional<qint64> serverProcess; // the id of the server this dashboard launched
    QString serverUrl = QStringLiteral("http://127.0.0.1:8000");
    norva::sio::Socket *socket = nullptr; // the link, set by the first connectSocket

    // The widget whose window shows this dashboard's banners.
    void setContext(QWidget *context) { m_context = context; }

    QString getPcName() const;
    void onPowerTapped();
    QCoro::Task<> openReceivedFolder();
    void onSyncHovered(bool hovered);
    void onUploadHovered(bool hovered);

    // Launching and stopping the companion server; both report their own failures.
    QCoro::Task<> startServer();
    QCoro::Task<> stopServer();

    // The link to the companion server, and its two handlers.
    void connectSocket();
    void onSocketConnected();
    void onSocketDisconnected(const QString &reason);

signals:
    void changed();

private:
    QCoro::Task<QString> extractServer();
    QString receivedFolderPath() const;
    QString besideClientPath() const;
    void showSuccess(const QString &message);
    void showError(const QString &message);

    ServerStatusServices m_services;
    QPointer<QWidget> m_context;
};

class NavigationStack;
class DashboardTile;
class PowerControl;
class QLabel;

class ServerStatus : public QWidget
{
    Q_OBJECT
public:
    // How the tiles open their tools; a tile without one does nothing when tapped.
    struct Tools
    {
        std::function<void(NavigationStack &, norva::sio::Socket *)> textSync;
        std::function<void(NavigationStack &)> upload;
    };

    // Creating the dashboard launches the companion server and connects the link.
    explicit ServerStatus(ServerStatusState *state = nullptr, Tools tools = {}, QWidget *parent = nullptr);

    ServerStatusState *state() const { return m_state; }
    QLabel *pcNameLabel() const { return m_pcName; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *statusIcon() const { return m_statusIcon; }
    PowerControl *powerControl() const { return m_power; }
    DashboardTile *syncTile() const { return m_syncTile; }
    DashboardTile *uploadTile() const { return m_uploadTile; }
    QWidget *folderButton() const { return m_folderButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void redraw();
    void placeParts();

    ServerStatusState *m_state;
    Tools m_tools;
    QWidget *m_column = nullptr;
    QLabel *m_pcName = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_statusIcon = nullptr;
    PowerControl *m_power = nullptr;
    QWidget *m_folderBar = nullptr;
    QWidget *m_folderButton = nullptr;
    QWidget *m_tiles = nullptr;
    DashboardTile *m_syncTile = nullptr;
    DashboardTile *m_uploadTile = nullptr;
};
