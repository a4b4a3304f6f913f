/*
 * Runs a message bar through its life: slide up, wait on a timer, slide back down, delete itself.
 * One animation serves both slides, and its direction tells the finished handler which of them
 * ended. A guarded static pointer holds the latest bar.
 */
#include "shell/snack_bar.h"

#include "system/styles.h"

#include <QPainter>

namespace norva {
namespace {

constexpr int barHeight = 48;
constexpr int textInset = 16;
constexpr qreal fontSize = 14;

// QPointer turns null when the bar deletes itself, so no one has to reset it.
QPointer<SnackBar> &shown()
{
    static QPointer<SnackBar> bar;
    return bar;
}

} // namespace

SnackBar *SnackBar::show(const QString &text, QWidget *context)
{
    if (!context)
        return nullptr;
    // deleteLater only takes effect back in the event loop, so the old bar outlives this call; the
    // pointer moves to the new one at once.
    if (SnackBar *old = shown())
        old->deleteLater();
    shown() = new SnackBar(text, context->window());
    return shown();
}

SnackBar *SnackBar::current()
{
    return shown();
}

SnackBar::SnackBar(const QString &text, QWidget *window) : QWidget(window), m_text(text)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(AppTextStyles::font(fontSize));
    resize(window->width(), barHeight);
    m_slide.setDuration(slideMs);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    m_slide.setStartValue(0.0);
    m_slide.setEndValue(1.0);
    connect(&m_slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { placeAt(value.toReal()); });
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        if (m_slide.direction() == QAbstractAnimation::Forward)
            m_display.start();
        else
            deleteLater();
    });
    m_display.setSingleShot(true);
    m_display.setTimerType(Qt::PreciseTimer);
    m_display.setInterval(displayMs);
    connect(&m_display, &QTimer::timeout, this, &SnackBar::leave);
    // Placed just below the window's bottom edge before it is shown, so the first frame does not
    // flash in full.
    placeAt(0);
    raise();
    QWidget::show();
    m_slide.start();
}

void SnackBar::placeAt(qreal shownPart)
{
    const QWidget *window = parentWidget();
    // In a 550 high window, half shown gives 550 - 24 = 526.
    move(0, window->height() - qRound(shownPart * barHeight));
}

void SnackBar::leave()
{
    // Running backward takes the value from 1 to 0, and finished then deletes the bar.
    m_slide.setDirection(QAbstractAnimation::Backward);
    m_slide.start();
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(theme::inverseSurface));
    painter.setPen(QColor::fromRgba(theme::inverseOnSurface));
    painter.drawText(rect().adjusted(textInset, 0, -textInset, 0),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_text);
}

} // namespace norva
