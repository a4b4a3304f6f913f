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

QMargins WindowBorder::logicalMargins() const
{
    // 1 on the sides and the bottom, 1 plus one device pixel on the top: the content can only start on a
    // whole logical pixel, so the top is rounded up to one.
    return QMargins(1, qCeil(1.0 + 1.0 / devicePixelRatioF()), 1, 1);
}

QMargins WindowBorder::deviceBorderWidths() const
{
    // The lines reach exactly to where the content begins, in whole device pixels: no blend over two
    // pixels and no strip of background between the line and the title bar at any scale.
    const qreal scale = devicePixelRatioF();
    const QMargins m = logicalMargins();
    return QMargins(qRound(m.left() * scale), qRound(m.top() * scale), qRound(m.right() * scale),
                    qRound(m.bottom() * scale));
}

void WindowBorder::updateMargins()
{
    layout()->setContentsMargins(logicalMargins());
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
