// A tool the dashboard offers while the server is on: a tile that opens its screen. The tools themselves
// sit above the dashboard, each in a folder of its own under tools/ (see tools/tools.h).
#pragma once

#include "screens/dashboard_parts.h"
#include "screens/tool_context.h"

#include <QChar>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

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
    // Opens the tool's screen with what the dashboard lends it. A tool without one does nothing when tapped.
    std::function<void(NavigationStack &, const ToolContext &)> open;
    // The dashboard state's record of the tile's hover, when it keeps one; otherwise the tile keeps it.
    bool ServerStatusState::*isHovered = nullptr;
    void (ServerStatusState::*onHovered)(bool) = nullptr;
};

} // namespace norva
