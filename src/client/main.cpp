#include "app/my_app.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamsel Technologies"));
    QApplication::setApplicationName(QStringLiteral("Norva Desktop Client"));
    MyApp::applyTheme(app);
    MyApp root;
    root.start();
    return app.exec();
}
