#include "app/dashboard.h"

#ifdef NORVA_DASHBOARD_MODULE
#include "platform/console.h"
#include "system/styles.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>

#include <dlfcn.h>
#endif

namespace norva {

#ifdef NORVA_DASHBOARD_MODULE
namespace {

using Entry = QWidget *(*)(QWidget *parent);

struct LoadedModule
{
    Entry entry = nullptr;
    QString error;
};

LoadedModule loadModule()
{
    // By its full path beside the program's real file, never through the library search path. Loaded
    // once for the rest of the run: the widgets and types it brings outlive any one dashboard.
    const QString path =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(dashboardModuleName);
    LoadedModule loaded;
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.error = QString::fromLocal8Bit(dlerror());
        return loaded;
    }
    loaded.entry = reinterpret_cast<Entry>(dlsym(handle, dashboardModuleEntry));
    if (!loaded.entry)
        loaded.error = path + QStringLiteral(": no ") + QLatin1String(dashboardModuleEntry);
    return loaded;
}

} // namespace

AllPage::PageFactory dashboardFactory()
{
    return [](QWidget *parent) -> QWidget * {
        static const LoadedModule module = loadModule();
        if (module.entry)
            return module.entry(parent);
        // Only a damaged installation gets here: say so where the dashboard would be.
        console::print(QStringLiteral("The dashboard could not be loaded: ") + module.error);
        auto *page = new QLabel(QCoreApplication::translate(
                                    "norva::AllPage", "The dashboard could not be loaded. Install Norva Desktop again."),
                                parent);
        page->setAlignment(Qt::AlignCenter);
        page->setWordWrap(true);
        page->setFont(AppTextStyles::font(14));
        page->setStyleSheet(QStringLiteral("color: %1").arg(QColor::fromRgba(palette::white).name()));
        return page;
    };
}
#else
AllPage::PageFactory dashboardFactory()
{
    return makeDashboard;
}
#endif

} // namespace norva
