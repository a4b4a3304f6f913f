#include "shell/filled_button.h"

#include "shell/keyboard_focus.h"
#include "system/styles.h"

#include <QFontMetricsF>
#include <QPainter>

namespace norva {

void paintFilledBox(QPainter &painter, const QRectF &rect, const QColor &fill, qreal radius, const QColor &border,
                    qreal borderWidth)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (borderWidth > 0) {
        painter.setPen(QPen(border, borderWidth));
        // A pen is centred on its path, so the path moves in by half the width: a border of 2
        // moves it by 1 and stays inside the rectangle.
        const qreal inset = borderWidth / 2;
        painter.setBrush(fill);
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
}

void paintSpinner(QPainter &painter, const QRectF &ring, qreal degrees, const QColor &colour, qreal width)
{
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus sign makes growing
    // degrees turn the ring clockwise.
    painter.drawArc(ring, int(-degrees * 16), 270 * 16);
}

FilledButton::FilledButton(const QString &label, const QFont &font, qreal radius, QWidget *parent)
    : QAbstractButton(parent), m_font(font), m_radius(radius)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setProperty(FocusRing::radiusProperty, radius);
}

void FilledButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFilledBox(painter, QRectF(rect()), QColor::fromRgba(styles::mainColor), m_radius);
    const qreal textWidth = QFontMetricsF(m_font).horizontalAdvance(text());
    const qreal mark = markWidth();
    // For a width of 200, text of 40 and a mark of 14, left is (200 - 40 - 24) / 2 = 68. The mark
    // then spans 118 to 132, leaving 68 on the right too.
    const qreal left = (width() - textWidth - (mark > 0 ? gap + mark : 0)) / 2.0;
    painter.setPen(QColor::fromRgba(styles::white));
    painter.setFont(m_font);
    painter.drawText(QRectF(left, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (mark > 0)
        paintMark(painter, QRectF(left + textWidth + gap, (height() - mark) / 2, mark, mark));
}

} // namespace norva
