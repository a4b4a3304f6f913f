// The dashboard: the PC's name, whether the companion server is on, the power control, the
// received-files folder, and the tools while the server is on, with the count of phones connected.
#pragma once

#include "screens/server_status_state.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace norva {

class NavigationStack;
class DashboardTile;
class PowerControl;

class ServerStatus : public QWidget
{
    Q_OBJECT
public:
    // How the tiles open their tools; a tile without one does nothing when tapped.
    struct Tools
    {
        std::function<void(NavigationStack &, sio::Socket *)> textSync;
        std::function<void(NavigationStack &)> upload;
        std::function<void(NavigationStack &, PhoneActivity *)> connectPhone;
    };

    // The tools of the running application.
    static Tools productionTools();

    // Creating the dashboard launches the companion server and connects the link.
    explicit ServerStatus(ServerStatusState *state = nullptr, Tools tools = productionTools(),
                          QWidget *parent = nullptr);

    ServerStatusState *state() const { return m_state; }
    QLabel *pcNameLabel() const { return m_pcName; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *statusIcon() const { return m_statusIcon; }
    QLabel *phoneCountLabel() const { return m_phoneCount; }
    PowerControl *powerControl() const { return m_power; }
    DashboardTile *syncTile() const { return m_syncTile; }
    DashboardTile *uploadTile() const { return m_uploadTile; }
    DashboardTile *connectTile() const { return m_connectTile; }
    QWidget *folderButton() const { return m_folderButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildColumn();
    void buildFolderBar();
    void buildTiles();
    void redraw();
    void placeParts();

    ServerStatusState *m_state;
    Tools m_tools;
    QWidget *m_column = nullptr;
    QLabel *m_pcName = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_phoneCount = nullptr;
    PowerControl *m_power = nullptr;
    QWidget *m_folderBar = nullptr;
    QWidget *m_folderButton = nullptr;
    QWidget *m_tiles = nullptr;
    DashboardTile *m_syncTile = nullptr;
    DashboardTile *m_uploadTile = nullptr;
    DashboardTile *m_connectTile = nullptr;
};

} // namespace norva
