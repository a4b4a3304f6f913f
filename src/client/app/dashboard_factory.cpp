#include "app/dashboard.h"

#ifdef NORVA_DASHBOARD_MODULE
#include "platform/console.h"
#include "system/styles.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace norva {

#ifdef NORVA_DASHBOARD_MODULE
namespace {

using Entry = QWidget *(*)(QWidget *parent);

// The module beside the program's real file (not the link it was started through), opened when the program
// starts and loaded through that descriptor later: an upgrade in between replaces the files on disk, and the
// running program still gets the module it was built with, never a newer one whose classes differ from its
// own. Never through the library search path.
struct HeldModule
{
    int descriptor = -1;
    QString path;
    QString error;
};

HeldModule holdModule()
{
    HeldModule held;
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0 || program[0] != '/') {
        held.error = QStringLiteral("the program's own file is unknown");
        return held;
    }
    program[length] = '\0';
    const QByteArray folder = QByteArray(program, length).left(QByteArray(program, length).lastIndexOf('/'));
    held.path = QFile::decodeName(folder) + QLatin1Char('/') + QLatin1String(dashboardModuleName);
    held.descriptor = open(QFile::encodeName(held.path).constData(), O_RDONLY | O_CLOEXEC);
    if (held.descriptor < 0)
        held.error = held.path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    return held;
}

Entry load(HeldModule &held, QString *error)
{
    if (held.descriptor < 0) {
        *error = held.error;
        return nullptr;
    }
    // Loaded once for the rest of the run: the widgets and types it brings outlive any one dashboard.
    // The loader maps the file itself: the descriptor has done its part either way.
    const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(held.descriptor);
    void *handle = dlopen(byDescriptor.constData(), RTLD_NOW | RTLD_LOCAL);
    ::close(held.descriptor);
    held.descriptor = -1;
    if (!handle) {
        *error = held.path + QStringLiteral(": ") + QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, dashboardModuleEntry));
    if (!entry)
        *error = held.path + QStringLiteral(": no ") + QLatin1String(dashboardModuleEntry);
    return entry;
}

} // namespace

AllPage::PageFactory dashboardFactory()
{
    auto held = std::make_shared<HeldModule>(holdModule());
    return [held](QWidget *parent) -> QWidget * {
        static QString error;
        static const Entry entry = load(*held, &error);
        if (entry)
            return entry(parent);
        // Only a damaged installation gets here: say so where the dashboard would be.
        console::print(QStringLiteral("The dashboard could not be loaded: ") + error);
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
