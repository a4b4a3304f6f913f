#include "shell/picture.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent>

namespace norva {

Picture::Picture(const QString &path, qreal width, std::optional<QColor> tint, QWidget *parent)
    : QWidget(parent), m_source(load(path)), m_width(width)
{
    setTint(tint);
    setFixedSize(sizeHint());
}

Picture::Picture(const QString &path, Fit fit, QWidget *parent)
    : QWidget(parent), m_source(load(path)), m_image(m_source), m_fit(fit)
{
}

namespace {

// Pictures being decoded ahead of their screens, by path. Used on the UI thread only.
QHash<QString, QFuture<QImage>> &preloads()
{
    static QHash<QString, QFuture<QImage>> futures;
    return futures;
}

} // namespace

void Picture::preload(const QStringList &paths)
{
    // Read before the workers start, so they get the scale as a plain value.
    const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
    for (const QString &path : paths)
        preloads().insert(path, QtConcurrent::run(&Picture::decode, path, scale));
}

QImage Picture::load(const QString &path)
{
    if (const auto it = preloads().constFind(path); it != preloads().constEnd()) {
        // Blocks until the worker is done. The image is taken out before the removal, which
        // invalidates `it`; a second load of the path decodes afresh.
        const QImage image = it->result();
        preloads().remove(path);
        return image;
    }
    return decode(path, qApp ? qApp->devicePixelRatio() : 1.0);
}

QImage Picture::decode(const QString &path, qreal scale)
{
    QString chosen = path;
    if (scale > 1.0) {
        const QString doubled = path.chopped(4) + QStringLiteral("@2x.png");
        if (path.endsWith(QLatin1String(".png")) && QFileInfo::exists(doubled))
            chosen = doubled;
    }
    // Read as PNG, and only as PNG: with detection on, Qt would first load every image format plugin
    // to ask each whether it reads PNG.
    QImageReader reader(chosen, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (chosen != path)
        image.setDevicePixelRatio(2.0);
    return image;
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
    // SourceIn takes the colour from the fill and keeps the picture's alpha, so clear pixels stay
    // clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    return out;
}

QSizeF Picture::logicalSize(const QImage &image)
{
    return QSizeF(image.size()) / image.devicePixelRatio();
}

QSize Picture::sizeHint() const
{
    if (m_fit == Fit::Cover || m_source.isNull())
        return {qRound(m_width), qRound(m_width)};
    // Width 100 with a 200 by 50 picture gives 100 by 25.
    const QSizeF source = logicalSize(m_source);
    return QSize(qRound(m_width), qRound(m_width * source.height() / source.width()));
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
    // Cover: scale until both sides fill the box, centred, the overflow cropped. At a scale of one the
    // picture lands on whole pixels, so it is copied rather than resampled.
    const QSizeF box = size();
    const QSizeF source = logicalSize(m_image);
    // A 300 by 200 box and a 100 by 100 picture give max(3, 2) = 3: drawn 300 by 300 from (0,
    // -50), cropping 50 above and below.
    const qreal scale = qMax(box.width() / source.width(), box.height() / source.height());
    const QSizeF drawn = source * scale;
    QPointF topLeft((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2);
    if (qFuzzyCompare(scale, 1.0))
        topLeft = QPointF(std::floor(topLeft.x()), std::floor(topLeft.y()));
    painter.setClipRect(rect());
    painter.drawImage(QRectF(topLeft, drawn), m_image);
}

} // namespace norva
