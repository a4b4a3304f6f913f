#include "app/my_app.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamsel Technologies"));
    QApplication::setApplicationName(QStringLiteral("Norva Desktop Client"));
    norva::MyApp::applyTheme(app);
    norva::MyApp root;
    root.start();
    return app.exec();
}
