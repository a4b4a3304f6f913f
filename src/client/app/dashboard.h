// The dashboard, the page after the start page, with all it brings: the link to the server, the server's
// control and the tools.
#pragma once

#include "screens/all_page.h"

class QWidget;

namespace norva {

// Makes the dashboard inside `parent` (the dashboard's own code).
QWidget *makeDashboard(QWidget *parent);

// How the program gets its dashboard. Where the dashboard is a module of its own (Linux), it is loaded the
// first time it is asked for, so the start page runs without the network stack; elsewhere it is
// `makeDashboard`, linked in.
AllPage::PageFactory dashboardFactory();

// The module's file name, beside the program.
inline constexpr const char *dashboardModuleName = "norva-dashboard.so";
// The one function the module exports: `makeDashboard`, by a name the loader can look up.
inline constexpr const char *dashboardModuleEntry = "norva_make_dashboard";

} // namespace norva
