// The dashboard module's entry. The module links the dashboard's code and takes the shell it shares with
// the start page (widgets, styles, banners, logging) from the program that loads it.
#include "app/dashboard.h"

extern "C" __attribute__((visibility("default"))) QWidget *norva_make_dashboard(QWidget *parent)
{
    return norva::makeDashboard(parent);
}
