// Pictures from the application's assets: at a width with their own aspect, or covering a box.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

namespace norva {

class Picture : public QWidget
{
    Q_OBJECT
public:
    enum class Fit
    {
        Width,
        Cover
    };

    // `tint`, when given, replaces the picture's colours and keeps its shape.
    Picture(const QString &path, qreal width, std::optional<QColor> tint = std::nullopt,
            QWidget *parent = nullptr);
    Picture(const QString &path, Fit fit, QWidget *parent = nullptr);

    void setTint(std::optional<QColor> tint);
    QSize sizeHint() const override;

    static QImage tinted(const QImage &image, QColor colour);

    // The picture at `path` (a PNG) for the application's scale: its "@2x" rendering beside it when the
    // screen has more than one device pixel per logical pixel, else the plain one.
    static QImage load(const QString &path);
    // Starts decoding these pictures on worker threads, for a screen built a moment later (`load` then
    // waits for each, if it must). Only once the application object exists: reading a picture consults
    // Qt's list of image-format plugins, which that object's making changes.
    static void preload(const QStringList &paths);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QImage decode(const QString &path, qreal scale);
    static QSizeF logicalSize(const QImage &image);

    QImage m_source;
    QImage m_image;
    Fit m_fit = Fit::Width;
    qreal m_width = 0;
};

} // namespace norva
