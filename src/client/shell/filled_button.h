// The app's filled, rounded boxes, and the solid button made of one: a label and a mark after it, centred
// together (the start page's Start, Send to phone's Cancel). The dashboard's power control and tool boxes
// and the text field's frame paint the same box.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

class QPainter;

namespace norva {

// A box with rounded corners, filled; with a border of `borderWidth` drawn inside its edge when set.
void paintFilledBox(QPainter &painter, const QRectF &rect, const QColor &fill, qreal radius,
                    const QColor &border = {}, qreal borderWidth = 0);

// A ring three quarters round, turned by `degrees`: the look of a control at work.
void paintSpinner(QPainter &painter, const QRectF &ring, qreal degrees, const QColor &colour, qreal width);

class FilledButton : public QAbstractButton
{
public:
    FilledButton(const QString &label, const QFont &font, qreal radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
    // How wide the mark after the label is, and its drawing in `area` (a square of that width, centred
    // vertically). Without a mark the label stands alone.
    virtual qreal markWidth() const { return 0; }
    virtual void paintMark(QPainter &, const QRectF &) {}

    static constexpr qreal gap = 10; // between the label and its mark

private:
    QFont m_font;
    qreal m_radius;
};

} // namespace norva
