/*
 * Builds the dashboard's entry for sharing files: its look, its hover hooks and the action that
 * opens SendToPhone.
 */
#include "tools/tools.h"
#include "screens/server_status_state.h"
#include "shell/navigation_stack.h"
#include "system/styles.h"
#include "tools/send_to_phone/send_to_phone.h"
#include <QCoreApplication>

namespace norva {

DashboardTool uploadTool()
{
    const QColor faint = QColor::fromRgba(palette::withOpacity(palette::white, 10));
    DashboardTool tool;
    tool.id = QStringLiteral("upload");
    tool.title = QCoreApplication::translate("DashboardTool", "Upload Files For Sharing");
    tool.picture = QStringLiteral(":/assets/images/icons/upload.png");
    tool.hovered = {Qt::white, QColor::fromRgba(palette::green)};
    tool.plain = {faint, Qt::white};
    tool.open = [](NavigationStack &stack, const ToolContext &) {
        // No state is passed, so each opening creates a screen with a fresh state of its own, and
        // the dashboard's context is not needed.
        stack.push<SendToPhone>([] { return new SendToPhone; });
    };
    // Pointers to members: the tool says which hover flag and handler are its own without holding
    // a state object.
    tool.isHovered = &ServerStatusState::isUploadHovered;
    tool.onHovered = &ServerStatusState::onUploadHovered;
    return tool;
}

} // namespace norva
