#include "shell/main_window.h"

#include "shell/navigation_stack.h"
#include "platform/display.h"
#include "platform/window_system.h"
#include "shell/window_size.h"

#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

namespace norva {

MainWindow::MainWindow(QWidget *home, QWidget *parent) : QWidget(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    m_stack = new NavigationStack(home, this);
    resize(window::size);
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
    QScreen *target = screen();
    const int dpi = platform::screenDpi(target);
    const qreal scale = dpi / 96.0;
    const QRect work = target->availableGeometry();
    const QRect workDevice(QPoint(qRound(work.x() * scale), qRound(work.y() * scale)),
                           QSize(qRound(work.width() * scale), qRound(work.height() * scale)));
    platform::placeWindow(this, platform::centeredDeviceRect(workDevice, size, dpi));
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
