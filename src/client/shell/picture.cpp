#include "shell/picture.h"

#include <QPainter>

namespace norva {

Picture::Picture(const QString &path, qreal width, std::optional<QColor> tint, QWidget *parent)
    : QWidget(parent), m_source(path), m_width(width)
{
    setTint(tint);
    setFixedSize(sizeHint());
}

Picture::Picture(const QString &path, Fit fit, QWidget *parent)
    : QWidget(parent), m_source(path), m_image(m_source), m_fit(fit)
{
}

void Picture::setTint(std::optional<QColor> tint)
{
    m_image = tint ? tinted(m_source, *tint) : m_source;
    update();
}

QImage Picture::tinted(const QImage &image, QColor colour)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    return out;
}

QSize Picture::sizeHint() const
{
    if (m_fit == Fit::Cover || m_source.isNull())
        return {qRound(m_width), qRound(m_width)};
    return QSize(qRound(m_width), qRound(m_width * m_source.height() / m_source.width()));
}

void Picture::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_fit == Fit::Width) {
        painter.drawImage(QRectF(rect()), m_image);
        return;
    }
    // Cover: scale until both sides fill the box, centred, the overflow cropped.
    const QSizeF box = size();
    const qreal scale = qMax(box.width() / m_image.width(), box.height() / m_image.height());
    const QSizeF drawn = QSizeF(m_image.size()) * scale;
    const QRectF target(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2),
                        drawn);
    painter.setClipRect(rect());
    painter.drawImage(target, m_image);
}

} // namespace norva
