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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_source;
    QImage m_image;
    Fit m_fit = Fit::Width;
    qreal m_width = 0;
};

} // namespace norva
