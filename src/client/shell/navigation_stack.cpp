#include "shell/navigation_stack.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QResizeEvent>

namespace norva {

NavigationStack::NavigationStack(QWidget *home, QWidget *parent) : QWidget(parent)
{
    // Ease-out-quad.
    m_curve.addCubicBezierSegment(QPointF(0.25, 0.46), QPointF(0.45, 0.94), QPointF(1, 1));
    home->setParent(this);
    home->show();
    m_entries.append({home->metaObject(), home, nullptr, nullptr});
}

bool NavigationStack::push(const QMetaObject *kind, const std::function<QWidget *()> &create)
{
    if (m_entries.last().kind == kind)
        return false;
    QWidget *screen = create();
    screen->setParent(this);
    screen->setGeometry(rect());
    auto *effect = new QGraphicsOpacityEffect(screen);
    screen->setGraphicsEffect(effect);
    auto *animation = new QVariantAnimation(screen);
    animation->setDuration(transitionMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    m_entries.append({kind, screen, animation, window()->focusWidget()});
    const Entry entry = m_entries.last();
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, entry](const QVariant &value) { applyProgress(entry, value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, [this, animation] {
        if (animation->direction() == QAbstractAnimation::Forward) {
            hideCovered();
            emit transitionFinished();
        }
    });
    applyProgress(entry, 0.0);
    screen->show();
    screen->raise();
    // Keys go to the new screen at once, never to the controls it covers; Tab then walks its own.
    screen->setFocus(Qt::OtherFocusReason);
    animation->start();
    return true;
}

void NavigationStack::back()
{
    if (m_entries.size() < 2)
        return;
    const Entry leaving = m_entries.takeLast();
    QWidget *beneath = m_entries.last().screen;
    if (beneath)
        beneath->show();
    if (!leaving.screen)
        return;
    // Focus goes back where it was before the screen came, the control that opened it.
    QWidget *focused = window()->focusWidget();
    if (!focused || leaving.screen->isAncestorOf(focused) || focused == leaving.screen) {
        // Unless it is gone meanwhile (the tiles vanish while sharing is off): then the screen itself.
        QWidget *before = leaving.focusBefore;
        if (before && beneath && before->isVisibleTo(beneath) && before->isEnabled())
            before->setFocus(Qt::OtherFocusReason);
        else if (beneath)
            beneath->setFocus(Qt::OtherFocusReason);
    }
    // Leaving, it takes no keys and no Tab: it is on its way out.
    leaving.screen->setEnabled(false);
    QVariantAnimation *animation = leaving.animation;
    animation->stop();
    // The entry played backwards from wherever it stands.
    animation->setDirection(QAbstractAnimation::Backward);
    connect(animation, &QVariantAnimation::finished, this, [this, screen = leaving.screen] {
        if (screen)
            screen->deleteLater();
        emit transitionFinished();
    });
    animation->start();
}

bool NavigationStack::focusNextPrevChild(bool next)
{
    // Tab walks the top screen only, also while it is still sliding in over the ones it covers.
    QWidget *screen = top();
    if (m_entries.size() < 2 || !screen)
        return QWidget::focusNextPrevChild(next);
    QWidget *focused = QApplication::focusWidget();
    QWidget *start = focused && (focused == screen || screen->isAncestorOf(focused)) ? focused : screen;
    QWidget *w = start;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != screen && screen->isAncestorOf(w) && w->isVisibleTo(screen) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w && w != start);
    return false;
}

QWidget *NavigationStack::top() const
{
    return m_entries.last().screen;
}

NavigationStack *NavigationStack::of(const QWidget *widget)
{
    // The search begins at the parent, so a stack passed in finds the one around it, not itself.
    // Null in gives null out.
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *stack = qobject_cast<NavigationStack *>(w))
            return stack;
    return nullptr;
}

void NavigationStack::applyProgress(const Entry &entry, qreal progress)
{
    if (!entry.screen)
        return;
    // At an eased value of 0.75 and a width of 1000, the screen stands at x = -250 with opacity
    // 0.75.
    const qreal eased = m_curve.valueForProgress(progress);
    // Slides in from one window width to the left while it fades in.
    entry.screen->move(qRound((eased - 1.0) * width()), 0);
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(entry.screen->graphicsEffect())) {
        effect->setOpacity(eased);
        effect->setEnabled(eased < 1.0); // a settled screen draws without the extra pass
    }
}

void NavigationStack::hideCovered()
{
    // An entry that has arrived is opaque: what lies beneath is no longer drawn, but lives on.
    for (qsizetype i = 0; i + 1 < m_entries.size(); ++i)
        if (m_entries[i].screen)
            m_entries[i].screen->hide();
}

void NavigationStack::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Hidden screens are resized too, so they fit when back() shows them. Only the size changes,
    // which leaves a sliding screen's position to its animation.
    for (const Entry &entry : m_entries)
        if (entry.screen)
            entry.screen->resize(event->size());
}

} // namespace norva
