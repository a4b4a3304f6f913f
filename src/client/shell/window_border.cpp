#include "shell/window_border.h"

#include "system/styles.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace norva {

WindowBorder::WindowBorder(QWidget *content, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(content);
    updateMargins();
}

QMargins WindowBorder::deviceBorderWidths() const
{
    // Worked out in device pixels and truncated once: at 150 % the sides are 1 device pixel (not a
    // blend over two) and the top 2.
    const qreal scale = devicePixelRatioF();
    const int side = qMax(1, int(1.0 * scale));
    const int top = int(1.0 * scale + 1.0);
    return QMargins(side, top, side, side);
}

void WindowBorder::updateMargins()
{
    // The content starts at the first whole logical pixel past the border.
    const QMargins b = deviceBorderWidths();
    const qreal scale = devicePixelRatioF();
    layout()->setContentsMargins(qCeil(b.left() / scale), qCeil(b.top() / scale), qCeil(b.right() / scale),
                                 qCeil(b.bottom() / scale));
}

bool WindowBorder::event(QEvent *event)
{
    if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show)
        updateMargins();
    return QWidget::event(event);
}

void WindowBorder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Whatever the content leaves between itself and the border is the host's background.
    painter.fillRect(rect(), QColor::fromRgba(styles::textColor));
    const qreal scale = devicePixelRatioF();
    painter.scale(1.0 / scale, 1.0 / scale); // device pixels from here on
    const QSize device(qRound(width() * scale), qRound(height() * scale));
    const QMargins b = deviceBorderWidths();
    const QColor grey = QColor::fromRgba(palette::grey700);
    painter.fillRect(QRect(0, 0, device.width(), b.top()), grey);
    painter.fillRect(QRect(0, device.height() - b.bottom(), device.width(), b.bottom()), grey);
    painter.fillRect(QRect(0, 0, b.left(), device.height()), grey);
    painter.fillRect(QRect(device.width() - b.right(), 0, b.right(), device.height()), grey);
}

} // namespace norva
