// The dashboard's own controls: the power control and the tool tiles.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

namespace norva {

// A rounded box, green when on and faint when off, holding the power picture or a spinner while busy.
// A button: a tap, or Enter or Space while it has focus, presses it.
class PowerControl : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int animationMs = 100;

    explicit PowerControl(QWidget *parent = nullptr);

    void setState(bool on, bool busy);
    bool isBusy() const { return m_busy; }
    // The fill the box is heading for, and what it shows now (the look animates between them).
    QColor targetFill() const;
    QColor currentFill() const { return m_fill; }
    // The width of the centre area that holds the picture or the spinner, as drawn now.
    qreal innerWidth() const { return m_innerWidth; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QColor fillFor(bool on);
    static qreal innerWidthFor(bool on);
    void describe();

    bool m_on = false;
    bool m_busy = false;
    QColor m_fill;
    qreal m_innerWidth;
    QColor m_fromFill;
    qreal m_fromWidth;
    qreal m_spin = 0;
    QVariantAnimation m_look;
    QVariantAnimation m_spinner;
    QImage m_power;
};

// One tool: its text, then a box with a symbol; reacts to hover and taps as a whole. A button named by
// its text.
class DashboardTile : public QAbstractButton
{
    Q_OBJECT
public:
    struct Look
    {
        QColor fill;
        QColor symbol;
    };

    // `glyph` draws a Material icon; otherwise `picture` is drawn tinted.
    DashboardTile(const QString &text, QChar glyph, const QString &picture, Look hovered, Look plain,
                  QWidget *parent = nullptr);

    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }
    Look look() const { return m_hovered ? m_hoveredLook : m_plainLook; }

signals:
    void hoverChanged(bool hovered);
    void tapped();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *) override {}

private:
    class Box;
    bool m_hovered = false;
    Look m_hoveredLook;
    Look m_plainLook;
    Box *m_box;
};

} // namespace norva
