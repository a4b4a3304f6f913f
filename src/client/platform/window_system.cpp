#include "window_system.h"

#include <QRect>
#include <QWidget>
#include <QWindow>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform {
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

void startMovingWithPointer(QWidget *window)
{
    if (QWindow *handle = window->windowHandle())
        handle->startSystemMove();
}

void placeWindow(QWidget *window, const QRect &deviceRect)
{
    const qreal scale = window->devicePixelRatioF();
    window->setGeometry(
        QRect(QPoint(int(deviceRect.x() / scale), int(deviceRect.y() / scale)),
              QSize(qRound(deviceRect.width() / scale), qRound(deviceRect.height() / scale))));
#ifdef Q_OS_WIN
    SetWindowPos(reinterpret_cast<HWND>(window->winId()), nullptr, deviceRect.x(), deviceRect.y(),
                 deviceRect.width(), deviceRect.height(), SWP_NOZORDER | SWP_NOACTIVATE);
#endif
}

} // namespace platform
