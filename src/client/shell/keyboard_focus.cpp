/*
 * Draws a ring around the focused control from a mouse-transparent child widget laid over the
 * window, steered by an event filter on the application. The filter turns key, mouse, focus and
 * geometry events into shared state: whether the keyboard is in use and which control is the
 * target. follow() refreshes that target and repaints the old and new ring areas, and painting
 * asks ringRect() for the place again.
 */
#include "shell/keyboard_focus.h"

#include "system/styles.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>

namespace norva {

FocusRing::FocusRing(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    // Events go to the controls, not to this widget, so it has to listen at the application;
    // inWindow() then sorts out other windows.
    qApp->installEventFilter(this);
    show();
}

FocusRing *FocusRing::install(QWidget *window)
{
    if (FocusRing *ring = of(window))
        return ring;
    return new FocusRing(window);
}

FocusRing *FocusRing::of(const QWidget *window)
{
    return window ? window->findChild<FocusRing *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget *FocusRing::target() const
{
    return m_target;
}

bool FocusRing::inWindow(const QObject *object) const
{
    const auto *widget = qobject_cast<const QWidget *>(object);
    // A popup is a window of its own, so widgets inside it do not count.
    return widget && widget->window() == parentWidget();
}

QRectF FocusRing::ringRect() const
{
    if (!m_target || !m_target->isVisible())
        return {};
    QWidget *window = parentWidget();
    QWidget *shape = qobject_cast<QWidget *>(m_target->property(shapeProperty).value<QObject *>());
    // A shape that does not contain the control is ignored, and the control's own rectangle serves
    // instead.
    if (!shape || !shape->isAncestorOf(m_target))
        shape = m_target;
    const QRectF control(QPointF(shape->mapTo(window, QPoint(0, 0))), QSizeF(shape->size()));
    // The stroke is centred on this rectangle, so each side moves out by 2 + 2 / 2 = 3: a 100 by
    // 30 control gets a 106 by 36 ring.
    QRectF ring = control.adjusted(-gap - width / 2, -gap - width / 2, gap + width / 2, gap + width / 2);
    // Inside a scrolled list, only where the list shows it; at the window's edge, just inside it.
    for (QWidget *w = m_target->parentWidget(); w && w != window; w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w->parentWidget()); area && area->viewport() == w)
            ring = ring.intersected(QRectF(QPointF(w->mapTo(window, QPoint(0, 0))), QSizeF(w->size())));
    return ring.intersected(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2));
}

void FocusRing::follow()
{
    // Where it was drawn, not where it would be now: the control may have moved or gone already.
    const QRectF before = m_drawn;
    QWidget *focused = QApplication::focusWidget();
    // A widget that Tab cannot reach gets no ring, even while it holds focus.
    const bool control = focused && inWindow(focused) && (focused->focusPolicy() & Qt::TabFocus);
    m_target = m_keyboard && control ? focused : nullptr;
    const QRectF after = ringRect();
    m_drawn = after;
    const int margin = int(width) + 1;
    update(before.toAlignedRect().adjusted(-margin, -margin, margin, margin));
    update(after.toAlignedRect().adjusted(-margin, -margin, margin, margin));
}

bool FocusRing::pressesFocused(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    QWidget *focused = QApplication::focusWidget();
    // Enter on the keypad carries KeypadModifier, so that one is let through; auto-repeat is
    // refused, or holding the key would press again and again.
    if (event->isAutoRepeat() || event->modifiers() & ~Qt::KeypadModifier)
        return false;
    if (!focused || !focused->isVisible())
        return false; // a control that is not there presses nothing
    if (auto *button = qobject_cast<QAbstractButton *>(focused); button && button->isEnabled()) {
        button->click();
        return true;
    }
    // An editable box keeps Enter for its text field.
    if (auto *choice = qobject_cast<QComboBox *>(focused); choice && choice->isEnabled() && !choice->isEditable()) {
        choice->showPopup();
        return true;
    }
    return false;
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (inWindow(watched)) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                // Set before focus moves, so the focus events that follow find it true and show
                // the ring; the key itself goes on to Qt.
                m_keyboard = true;
            } else if (watched == QApplication::focusWidget() && pressesFocused(key)) {
                // A key reaches the focused widget first; its parents see it only when it is ignored.
                m_keyboard = true;
                follow();
                return true;
            }
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (m_keyboard && inWindow(watched)) {
            m_keyboard = false;
            follow();
        }
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (inWindow(watched))
            follow();
        break;
    // A control gets no Move of its own when an ancestor moves, so events of the target's
    // ancestors count too.
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // Resized before follow() runs, because ringRect() clips to this widget's rectangle.
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        if (m_target && watched->isWidgetType() &&
            (watched == m_target || static_cast<QWidget *>(watched)->isAncestorOf(m_target)))
            follow();
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::paintEvent(QPaintEvent *)
{
    const QRectF ring = ringRect();
    // This also covers a null target, so m_target can be read below.
    if (ring.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(styles::mainColor), width));
    painter.setBrush(Qt::NoBrush);
    const qreal radius = m_target->property(radiusProperty).toReal();
    // Grown by the ring's distance to keep the corners concentric: radius 8 becomes 11, while 0
    // stays square.
    const qreal outer = radius > 0 ? radius + gap + width / 2 : 0;
    painter.drawRoundedRect(ring, outer, outer);
}

void setReadingOrder(const QList<QWidget *> &widgets)
{
    // Each call places the second widget after the first, so a, b, c is linked as a-b, then b-c;
    // fewer than two widgets change nothing.
    for (qsizetype i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

} // namespace norva
