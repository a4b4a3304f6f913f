// The minimise and close buttons of our own title bar.
#pragma once

#include <QAbstractButton>

namespace norva {

class CaptionButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Kind
    {
        Minimize,
        Close
    };
    static constexpr QRgb hoverColour = 0xFF404040;
    static constexpr QRgb pressedColour = 0xFF202020;
    static constexpr QRgb pressedGlyphColour = 0xFFF0F0F0;

    CaptionButton(Kind kind, QSizeF size, qreal glyphInset, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QColor backgroundColour() const;
    QColor glyphColour() const;

signals:
    // A click completed: the button is back to its plain look and has been redrawn.
    void activated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind m_kind;
    QSizeF m_size;
    qreal m_glyphInset;
    bool m_hovered = false;
};

} // namespace norva
