/*
 * Fills in the dashboard's description of the text synchronization tile: fixed looks, a callback
 * that pushes the screen, and hover hooks into ServerStatusState.
 */
#include "tools/tools.h"
#include "screens/server_status_state.h"
#include "shell/navigation_stack.h"
#include "system/styles.h"
#include "tools/text_sync/text_sync.h"
#include <QCoreApplication>

namespace norva {

DashboardTool textSyncTool()
{
    const QColor blue = QColor::fromRgba(palette::blue);
    const QColor faint = QColor::fromRgba(palette::withOpacity(palette::white, 10));
    DashboardTool tool;
    tool.id = QStringLiteral("textSync");
    tool.title = QCoreApplication::translate("DashboardTool", "Text Synchronization");
    tool.glyph = QChar(icons::sync);
    tool.hovered = {blue, Qt::white};
    tool.plain = {faint, blue};
    // The dashboard's own link, not a copy.
    tool.open = [](NavigationStack &stack, const ToolContext &dashboard) {
        // Taken out first so that the factory below captures the bare pointer by value and keeps
        // no reference to `dashboard`, a parameter of this call; the link itself is not owned
        // here.
        sio::Socket *link = dashboard.link;
        stack.push<TextSynchronization>([link] { return new TextSynchronization(link); });
    };
    tool.isHovered = &ServerStatusState::isSyncHovered;
    tool.onHovered = &ServerStatusState::onSyncHovered;
    return tool;
}

} // namespace norva
