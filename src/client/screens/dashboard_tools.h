// The tools the dashboard offers while the server is on: each one a tile that opens its screen. A tool
// lives in a folder of its own under tools/, with a function there that describes it, and is listed by one
// line in tools/tools.def.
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

// Every tool, in the order the tiles stand, top down.
QList<DashboardTool> dashboardTools();

// The descriptions, one per tool (tools/tools.def).
#define NORVA_TOOL(describe) DashboardTool describe();
#include "tools/tools.def"
#undef NORVA_TOOL

} // namespace norva
