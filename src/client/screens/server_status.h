// The dashboard: the PC's name, whether the companion server is on, the power control, the
// received-files folder, and the tools while the server is on, with the count of phones connected.
#pragma once

#include "screens/dashboard_tools.h"
#include "screens/server_status_state.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace norva {

class DesktopNews;

class NavigationStack;
class DashboardTile;
class PowerControl;

class ServerStatus : public QWidget
{
    Q_OBJECT
public:
    // The tools, top down, each a tile (see dashboard_tools.h): the application's are tools/tools.h's.
    using Tools = QList<DashboardTool>;

    // Creating the dashboard launches the companion server and connects the link.
    explicit ServerStatus(ServerStatusState *state, Tools tools, QWidget *parent = nullptr);

    ServerStatusState *state() const { return m_state; }
    QLabel *pcNameLabel() const { return m_pcName; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *statusIcon() const { return m_statusIcon; }
    QLabel *phoneCountLabel() const { return m_phoneCount; }
    PowerControl *powerControl() const { return m_power; }
    // The tile of the tool with this id; null when there is none.
    DashboardTile *tile(const QString &id) const;
    // Opens the tool `id` ("connectPhone", "textSync", "upload") as its tile does.
    void openTool(const QString &id);
    DesktopNews *news() const { return m_news; }
    DashboardTile *syncTile() const { return tile(QStringLiteral("textSync")); }
    DashboardTile *uploadTile() const { return tile(QStringLiteral("upload")); }
    DashboardTile *connectTile() const { return tile(QStringLiteral("connectPhone")); }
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
    DesktopNews *m_news = nullptr;
    QWidget *m_tiles = nullptr;
    QList<DashboardTile *> m_tileOf; // one per tool, in the same order
};

} // namespace norva
