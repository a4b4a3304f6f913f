/*
 * Starts the client: heap limits, font and session bus warm-ups and the font engine choice come
 * before QApplication, which reads the platform setting when constructed, while translation and
 * theme are in place before the root object starts.
 */
#include "app/dashboard.h"
#include "app/my_app.h"
#include "platform/display.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    norva::MyApp::startupMilestone("main");
    norva::platform::shareWorkerHeaps();
    norva::platform::warmUpFonts();
    norva::platform::warmUpSessionBus();
    norva::platform::chooseFontEngine();
    QApplication app(argc, argv);
    norva::MyApp::startupMilestone("application");
    QApplication::setOrganizationName(QStringLiteral("Tamsel Technologies"));
    QApplication::setApplicationName(QStringLiteral("Norva Desktop Client"));
    norva::MyApp::installTranslation(app);
    norva::MyApp::applyTheme(app);
    norva::MyApp root(norva::dashboardFactory());
    root.start();
    return app.exec();
}
