#include "platform/window_system.h"

#include <QRect>
#include <QWidget>
#include <QWindow>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <qpa/qplatformwindow.h>
#endif

namespace norva::platform {
namespace {

#ifdef Q_OS_WIN
void sendSystemCommand(QWidget *window, WPARAM command)
{
    SendMessageW(reinterpret_cast<HWND>(window->winId()), WM_SYSCOMMAND, command, 0);
}
#endif

} // namespace

void minimizeWindow(QWidget *window)
{
#ifdef Q_OS_WIN
    sendSystemCommand(window, SC_MINIMIZE);
#else
    window->showMinimized();
#endif
}

void closeWindow(QWidget *window)
{
#ifdef Q_OS_WIN
    sendSystemCommand(window, SC_CLOSE);
#else
    window->close();
#endif
}

void maximizeOrRestoreWindow(QWidget *window)
{
    const bool maximized = window->isMaximized();
#ifdef Q_OS_WIN
    sendSystemCommand(window, maximized ? SC_RESTORE : SC_MAXIMIZE);
#else
    if (maximized)
        window->showNormal();
    else
        window->showMaximized();
#endif
}

bool startMovingWithPointer(QWidget *window)
{
    QWindow *handle = window->windowHandle();
    return handle && handle->startSystemMove();
}

void placeWindow(QWidget *window, const QRect &deviceRect)
{
    // Logical coordinates first: the ones Qt itself reads back from the device rectangle, so that showing
    // the window later finds nothing to correct. Then the exact device rectangle, which whole logical
    // numbers cannot always reach (at 150 %, no logical x lands on device x 322).
    const qreal scale = window->devicePixelRatioF();
    window->setGeometry(QRect(qRound(deviceRect.x() / scale), qRound(deviceRect.y() / scale),
                              qRound(deviceRect.width() / scale), qRound(deviceRect.height() / scale)));
#ifdef Q_OS_WIN
    SetWindowPos(reinterpret_cast<HWND>(window->winId()), nullptr, deviceRect.x(), deviceRect.y(),
                 deviceRect.width(), deviceRect.height(), SWP_NOZORDER | SWP_NOACTIVATE);
#else
    window->winId(); // the native window, which takes device pixels
    if (QWindow *handle = window->windowHandle(); handle && handle->handle())
        handle->handle()->setGeometry(deviceRect);
#endif
}

} // namespace norva::platform
