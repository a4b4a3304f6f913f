#include "drag_region.h"

#include "platform/window_system.h"

#include <QMouseEvent>

DragRegion::DragRegion(QWidget *parent) : QWidget(parent) {}

void DragRegion::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void DragRegion::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed && (event->buttons() & Qt::LeftButton)) {
        m_pressed = false; // the system takes over until the button is released
        platform::startMovingWithPointer(window());
    }
    event->accept();
}

void DragRegion::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    event->accept();
}

void DragRegion::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        platform::maximizeOrRestoreWindow(window());
    event->accept();
}
