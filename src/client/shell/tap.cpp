/*
 * Remembers a left press and reports a tap when the left release falls inside the widget's
 * rectangle.
 */
#include "shell/tap.h"

#include <QMouseEvent>
#include <QWidget>

namespace norva {

void Tap::press(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->setAccepted(m_pressed);
}

bool Tap::release(QMouseEvent *event, const QWidget *widget)
{
    const bool tapped = m_pressed && event->button() == Qt::LeftButton &&
                        widget->rect().contains(event->position().toPoint());
    // Releasing another button leaves a pending left press standing.
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
    event->accept();
    return tapped;
}

} // namespace norva
