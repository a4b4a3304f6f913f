// The application's tools. Each lives in a folder of its own under tools/ (its screen, its state, and a
// function that describes its tile) and is listed by one line in tools.def; the application hands the list
// to the dashboard.
#pragma once

#include "screens/dashboard_tools.h"

#include <QList>

namespace norva {

// Every tool, in the order the tiles stand, top down.
QList<DashboardTool> dashboardTools();

// The descriptions, one per tool (tools.def).
#define NORVA_TOOL(describe) DashboardTool describe();
#include "tools/tools.def"
#undef NORVA_TOOL

} // namespace norva
