#include "window_system.h"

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

} // namespace platform
