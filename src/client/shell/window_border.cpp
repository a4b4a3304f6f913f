#include "window_border.h"

#include "system/styles.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

WindowBorder::WindowBorder(QWidget *content, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(content);
    updateMargins();
}

QMarginsF WindowBorder::borderWidths() const
{
    return QMarginsF(1, 1 + 1 / devicePixelRatioF(), 1, 1);
}

void WindowBorder::updateMargins()
{
    const QMarginsF b = borderWidths();
    layout()->setContentsMargins(qCeil(b.left()), qCeil(b.top()), qCeil(b.right()), qCeil(b.bottom()));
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
    const QColor grey = QColor::fromRgba(palette::grey700);
    const QMarginsF b = borderWidths();
    const QRectF r = rect();
    painter.fillRect(QRectF(0, 0, r.width(), b.top()), grey);
    painter.fillRect(QRectF(0, r.height() - b.bottom(), r.width(), b.bottom()), grey);
    painter.fillRect(QRectF(0, 0, b.left(), r.height()), grey);
    painter.fillRect(QRectF(r.width() - b.right(), 0, b.right(), r.height()), grey);
}
