#include "shell/window_border.h"

#include "system/styles.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace norva {

namespace {

// The lines themselves, drawn above the content: where the content's edge falls between two device pixels
// (any scale but whole ones) it would otherwise paint over part of a line.
class BorderLines : public QWidget
{
public:
    explicit BorderLines(WindowBorder *border) : QWidget(border), m_border(border)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const qreal scale = devicePixelRatioF();
        painter.scale(1.0 / scale, 1.0 / scale); // device pixels from here on
        const QSize device(qRound(width() * scale), qRound(height() * scale));
        const QMargins b = m_border->deviceBorderWidths();
        const QColor grey = QColor::fromRgba(palette::grey700);
        painter.fillRect(QRect(0, 0, device.width(), b.top()), grey);
        painter.fillRect(QRect(0, device.height() - b.bottom(), device.width(), b.bottom()), grey);
        painter.fillRect(QRect(0, 0, b.left(), device.height()), grey);
        painter.fillRect(QRect(device.width() - b.right(), 0, b.right(), device.height()), grey);
    }

private:
    WindowBorder *m_border;
};

} // namespace

WindowBorder::WindowBorder(QWidget *content, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(content);
    m_lines = new BorderLines(this);
    updateMargins();
}

QMargins WindowBorder::logicalMargins() const
{
    // The content starts on a whole logical pixel no later than the line's inner edge, so no strip of
    // background shows between them; where it starts earlier, the line is drawn over it.
    const QMargins lines = deviceBorderWidths();
    const qreal scale = devicePixelRatioF();
    const auto inside = [scale](int device) { return qMax(0, qFloor(device / scale + 1e-9)); };
    return QMargins(inside(lines.left()), inside(lines.top()), inside(lines.right()), inside(lines.bottom()));
}

QMargins WindowBorder::deviceBorderWidths() const
{
    // The same whole number of device pixels on the left, right and bottom (the nearest to one logical
    // pixel, at least one), one device pixel more on the top: no line blends over two pixels at any scale.
    const int side = qMax(1, qRound(devicePixelRatioF()));
    return QMargins(side, side + 1, side, side);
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

void WindowBorder::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_lines->setGeometry(rect());
    m_lines->raise();
}

void WindowBorder::paintEvent(QPaintEvent *)
{
    // Whatever the content leaves between itself and the border is the host's background.
    QPainter(this).fillRect(rect(), QColor::fromRgba(styles::textColor));
}

} // namespace norva
