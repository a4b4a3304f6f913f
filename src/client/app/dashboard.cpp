#include "app/dashboard.h"

#include "screens/server_status.h"
#include "tools/tools.h"

namespace norva {

QWidget *makeDashboard(QWidget *parent)
{
    return new ServerStatus(nullptr, dashboardTools(), parent);
}

} // namespace norva
