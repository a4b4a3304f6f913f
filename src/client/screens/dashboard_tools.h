// A tool the dashboard offers while the server is on: a tile that opens its screen. The tools themselves
// sit above the dashboard, each in a folder of its own under tools/ (see tools/tools.h).
#pragma once

#include "screens/dashboard_parts.h"

#include <QChar>
#include <QList>
#include <QString>

#include <functional>

namespace norva {

class NavigationStack;
class ServerStatusState;

struct DashboardTool
{
    QString id;
    QString title;
    QChar glyph;     // a Material icon; otherwise
    QString picture; // a picture, drawn tinted
    DashboardTile::Look hovered;
    DashboardTile::Look plain;
    // Opens the tool's screen; the dashboard's state hands it the link and the watch on the phones. A tool
    // without one does nothing when tapped.
    std::function<void(NavigationStack &, ServerStatusState &)> open;
    // The dashboard state's record of the tile's hover, when it keeps one; otherwise the tile keeps it.
    bool ServerStatusState::*isHovered = nullptr;
    void (ServerStatusState::*onHovered)(bool) = nullptr;
};

} // namespace norva
