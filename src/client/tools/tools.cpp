/*
 * Builds the tile list by calling each function tools.def names.
 */
#include "tools/tools.h"

namespace norva {

QList<DashboardTool> dashboardTools()
{
    return {
#define NORVA_TOOL(describe) describe(),
#include "tools/tools.def"
#undef NORVA_TOOL
    };
}

} // namespace norva
