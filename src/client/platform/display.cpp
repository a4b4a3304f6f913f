#include "platform/display.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtMath>

#include <qpa/qplatformscreen.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDBusConnection>

#include <fontconfig/fontconfig.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <future>
#include <utility>
#endif

namespace norva::platform {

qreal logicalDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return dpi > 0 ? dpi : 96.0;
}

qreal systemTextScaleFactor()
{
#ifdef Q_OS_WIN
    // Settings > Accessibility > Text size stores its percentage here.
    DWORD percent = 100, size = sizeof(percent);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                     RRF_RT_REG_DWORD, nullptr, &percent, &size) == ERROR_SUCCESS &&
        percent >= 100 && percent <= 225)
        return percent / 100.0;
    return 1.0;
#else
    // Desktops here enlarge text by raising the logical DPI (Xft.dpi).
    return logicalDpi() / 96.0;
#endif
}

#ifndef Q_OS_WIN
namespace {
// Start-up work done on a worker thread beside the toolkit's own, waited for once.
class WarmUp
{
public:
    template <typename Work>
    void start(Work work)
    {
        m_done = std::async(std::launch::async, std::move(work));
    }
    void join()
    {
        if (m_done.valid())
            m_done.get();
    }

private:
    std::future<void> m_done;
};

WarmUp &fontWarmUp()
{
    static WarmUp warmUp;
    return warmUp;
}

WarmUp &sessionBusWarmUp()
{
    static WarmUp warmUp;
    return warmUp;
}
} // namespace
#endif

void warmUpSessionBus()
{
#ifndef Q_OS_WIN
    // Qt must not run on another thread while the application object is being made, and this runs just
    // before it is. So the bus machinery is set up here, on this thread: asking for a connection by a
    // name that none has makes Qt's bus thread (which needs no application object) and registers this
    // thread as Qt's main thread. The worker then only hands the bus thread the connection to make and
    // waits; the connecting itself runs on the bus thread.
    QDBusConnection(QStringLiteral("norva-none"));
    // Qt keeps the one session bus connection for the whole process: whoever asks next gets this one.
    // Made on a worker, it delivers messages from the start (made on the main thread, Qt would hold them
    // until the event loop runs): nothing of ours is served on the session bus, so nothing waits for that.
    sessionBusWarmUp().start([] { QDBusConnection::sessionBus(); });
#endif
}

void sessionBusWarmedUp()
{
#ifndef Q_OS_WIN
    sessionBusWarmUp().join();
#endif
}

void chooseFontEngine()
{
#ifdef Q_OS_WIN
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "windows")
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
#endif
}

void shareWorkerHeaps()
{
#ifdef __GLIBC__
    if (qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") || qgetenv("GLIBC_TUNABLES").contains("arena_max"))
        return;
    mallopt(M_ARENA_MAX, 2);
#endif
}

void warmUpFonts()
{
#ifndef Q_OS_WIN
    // Reading the font configuration and its caches takes several milliseconds; Qt asks for the same
    // configuration later and then finds it made.
    fontWarmUp().start([] { FcInit(); });
#endif
}

void fontsWarmedUp()
{
#ifndef Q_OS_WIN
    fontWarmUp().join();
#endif
}

TitleBarMetrics titleBarMetrics(int dpi)
{
    TitleBarMetrics m;
#ifdef Q_OS_WIN
    m.sizeFrame = GetSystemMetricsForDpi(SM_CYSIZEFRAME, UINT(dpi));
    m.caption = GetSystemMetricsForDpi(SM_CYCAPTION, UINT(dpi));
    m.paddedBorder = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, UINT(dpi));
    m.border = GetSystemMetricsForDpi(SM_CXBORDER, UINT(dpi));
#else
    // The values a standard Windows 10/11 reports, scaled the way it scales them.
    const auto scaled = [dpi](int at96) { return int(qint64(at96) * dpi / 96); };
    m.sizeFrame = scaled(4);
    m.caption = scaled(22) + 1;
    m.paddedBorder = scaled(4);
    m.border = 1;
#endif
    return m;
}

qreal TitleBarMetrics::titleBarHeight(int dpi) const
{
    const qreal scale = dpi / 96.0;
    return sizeFrame / scale + caption / scale + std::ceil(paddedBorder / scale);
}

qreal TitleBarMetrics::borderWidth(int dpi) const
{
    return border / (dpi / 96.0);
}

QSizeF TitleBarMetrics::buttonSize(int dpi) const
{
    const qreal scale = dpi / 96.0;
    return {2.0 * caption / scale, titleBarHeight(dpi) - borderWidth(dpi)};
}

qreal TitleBarMetrics::glyphInset(int dpi) const
{
    return (titleBarHeight(dpi) - borderWidth(dpi)) / 3.0 - borderWidth(dpi) / 2.0;
}

QRect centeredDeviceRect(const QRect &workArea, QSizeF logicalSize, int dpi)
{
    const qreal scale = dpi / 96.0;
    const qreal width = logicalSize.width() * scale;
    const qreal height = logicalSize.height() * scale;
    const qreal left = workArea.x() + (workArea.width() - width) / 2.0;
    const qreal top = workArea.y() + (workArea.height() - height) / 2.0;
    // Truncation toward zero, as the window system does with the scaled rectangle.
    return QRect(int(left), int(top), int(width), int(height));
}

int screenDpi(const QScreen *screen)
{
    if (!screen)
        return 96;
    return qRound(96.0 * screen->devicePixelRatio());
}

QRect workAreaInDevicePixels(const QScreen *screen)
{
    return screen && screen->handle() ? screen->handle()->availableGeometry() : QRect();
}

} // namespace norva::platform
