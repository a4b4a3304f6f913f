/*
 * Moves the window in one of two ways. A left press only arms the drag, and the first move then
 * asks the system to take over. If it refuses, m_grab is set and later moves place the window here
 * until release.
 */
#include "shell/drag_region.h"

#include "logging.h"
#include "platform/console.h"
#include "platform/window_system.h"

#include <QMouseEvent>

namespace norva {

DragRegion::DragRegion(QWidget *parent) : QWidget(parent) {}

void DragRegion::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    m_grab.reset();
    event->accept();
}

void DragRegion::mouseMoveEvent(QMouseEvent *event)
{
    if (m_grab) {
        // With the window at (400, 280) and the pointer at (500, 300), the grab is (100, 20), so a
        // pointer at (510, 305) puts the window at (410, 285).
        window()->move(event->globalPosition().toPoint() - *m_grab);
    } else if (m_pressed && (event->buttons() & Qt::LeftButton)) {
        // Disarmed before the request, so the system is asked once per press.
        m_pressed = false;
        // The system takes over until the button is released; where it cannot, we follow the pointer.
        if (!platform::startMovingWithPointer(window())) {
            console::print(QStringLiteral("The window system cannot move the window; following the pointer"));
            qCDebug(lcShell) << "startSystemMove refused";
            m_grab = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
        }
    }
    event->accept();
}

void DragRegion::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    m_grab.reset();
    event->accept();
}

void DragRegion::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        platform::maximizeOrRestoreWindow(window());
    event->accept();
}

} // namespace norva
