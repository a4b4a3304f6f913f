/*
 * Builds the dashboard's entry for connecting a phone: its look, its hover hooks and the action
 * that opens ConnectPhone. Nothing runs here beyond filling the record; the screen is created when
 * the tool is opened.
 */
#include "tools/tools.h"
#include "screens/server_status_state.h"
#include "shell/navigation_stack.h"
#include "system/styles.h"
#include "tools/connect_phone/connect_phone.h"
#include <QCoreApplication>

namespace norva {

DashboardTool connectPhoneTool()
{
    const QColor teal = QColor::fromRgba(palette::teal);
    const QColor faint = QColor::fromRgba(palette::withOpacity(palette::white, 10));
    DashboardTool tool;
    tool.id = QStringLiteral("connectPhone");
    tool.title = QCoreApplication::translate("DashboardTool", "Connect a Phone");
    tool.glyph = QChar(icons::qrCode);
    tool.hovered = {teal, Qt::white};
    tool.plain = {faint, teal};
    // The screen follows the dashboard's own watch on the phones.
    tool.open = [](NavigationStack &stack, const ToolContext &dashboard) {
        // Only the pointer goes into the factory, so the factory does not rely on the context
        // reference outliving this call.
        PhoneActivity *activity = dashboard.phones;
        stack.push<ConnectPhone>([activity] { return new ConnectPhone(activity); });
    };
    tool.isHovered = &ServerStatusState::isConnectHovered;
    tool.onHovered = &ServerStatusState::onConnectHovered;
    return tool;
}

} // namespace norva
