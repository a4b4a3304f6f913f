#include "shell/caption_button.h"

#include <QPainter>
#include <QtMath>

namespace norva {

CaptionButton::CaptionButton(Kind kind, QSizeF size, qreal glyphInset, QWidget *parent)
    : QAbstractButton(parent), m_kind(kind), m_size(size), m_glyphInset(glyphInset)
{
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves focus where it was
    setAccessibleName(kind == Kind::Minimize ? tr("Minimize") : tr("Close"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Look plain again and show it before the window acts on the click.
        m_hovered = false;
        repaint();
        emit activated();
    });
}

QSize CaptionButton::sizeHint() const
{
    return QSize(qRound(m_size.width()), qRound(m_size.height()));
}

QColor CaptionButton::backgroundColour() const
{
    // Pressed is tested first because the pointer is normally over the button during a press, so
    // hover would otherwise hide it.
    if (isDown())
        return QColor::fromRgba(pressedColour);
    if (m_hovered)
        return QColor::fromRgba(hoverColour);
    return Qt::transparent;
}

QColor CaptionButton::glyphColour() const
{
    return isDown() ? QColor::fromRgba(pressedGlyphColour) : QColor(Qt::white);
}

void CaptionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColour());
    const QRectF glyphBox = QRectF(rect()).adjusted(m_glyphInset, m_glyphInset, -m_glyphInset, -m_glyphInset);
    const QPointF centre = glyphBox.center();
    if (m_kind == Kind::Minimize) {
        // Whole device pixels, rows and columns, at every scale: a line 1 wide that falls between two
        // rows would be drawn as two grey ones.
        const qreal scale = devicePixelRatioF();
        // The line is at most 10 wide. At scale 1.5 with the centre at y 15, the thickness is 2
        // and the top is round(22.5 - 1) = 22, so it fills device rows 22 and 23 exactly.
        const qreal half = qMin(glyphBox.width(), 10.0) / 2.0;
        const int thickness = qMax(1, qRound(scale));
        const int top = qRound(centre.y() * scale - thickness / 2.0);
        const int left = qRound((centre.x() - half) * scale);
        const int right = qRound((centre.x() + half) * scale);
        // Cancels the painter's own scaling, as the rectangle below is already in device pixels.
        painter.scale(1.0 / scale, 1.0 / scale);
        painter.fillRect(QRect(left, top, right - left, thickness), glyphColour());
    } else {
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(glyphColour(), 1.0);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // Two lines 14 long through the same centre, at +45 and -45 degrees.
        const qreal d = 7.0 / M_SQRT2;
        // d is about 4.95, so each half is 7 long. The flat caps add nothing to that length.
        painter.drawLine(QPointF(centre.x() - d, centre.y() - d), QPointF(centre.x() + d, centre.y() + d));
        painter.drawLine(QPointF(centre.x() - d, centre.y() + d), QPointF(centre.x() + d, centre.y() - d));
    }
}

void CaptionButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace norva
