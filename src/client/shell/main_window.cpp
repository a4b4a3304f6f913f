#include "shell/main_window.h"

#include "platform/display.h"
#include "platform/window_system.h"
#include "shell/accessibility.h"
#include "shell/keyboard_focus.h"
#include "shell/navigation_stack.h"
#include "shell/window_size.h"

#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

namespace norva {

MainWindow::MainWindow(QWidget *home, QWidget *parent) : QWidget(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // Drawn by us without a system frame, it is still a window to screen readers, named by its title.
    accessibility::setRole(this, QAccessible::Window);
    m_stack = new NavigationStack(home, this);
    resize(window::size);
    FocusRing::install(this);
    // Focus starts on the window itself: no control takes it, or a key, until the user gives it one.
    setFocus();
}

void MainWindow::whenReady(std::function<void()> action)
{
    // The first frame is drawn off screen: polish, lay out and render the whole content once, so the
    // window's first visible frame is already complete.
    QTimer::singleShot(0, this, [this, action = std::move(action)] {
        ensurePolished();
        QPixmap firstFrame(size());
        render(&firstFrame);
        m_mayShow = true;
        action();
    });
}

void MainWindow::setSizeCentered(QSize size)
{
    // All in device pixels, truncated once at the end.
    QScreen *target = screen();
    const QRect work = platform::workAreaInDevicePixels(target);
    platform::placeWindow(this, platform::centeredDeviceRect(work, size, platform::screenDpi(target)));
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_stack->setGeometry(rect());
}

void MainWindow::showEvent(QShowEvent *event)
{
    Q_ASSERT_X(m_mayShow, "MainWindow", "shown before its first frame was ready");
    QWidget::showEvent(event);
}

} // namespace norva
