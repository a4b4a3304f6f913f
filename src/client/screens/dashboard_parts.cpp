#include "screens/dashboard_parts.h"

#include "shell/filled_button.h"
#include "shell/keyboard_focus.h"

#include "shell/picture.h"
#include "shell/window_size.h"
#include "system/styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace norva {

using window::W;

PowerControl::PowerControl(QWidget *parent)
    : QAbstractButton(parent), m_fill(fillFor(false)), m_innerWidth(innerWidthFor(false)), m_fromFill(m_fill),
      m_fromWidth(m_innerWidth),
      m_power(Picture::tinted(Picture::load(QStringLiteral(":/assets/images/icons/power.png")), Qt::white))
{
    setFixedSize(qRound(0.06 * W), qRound(0.05 * W));
    setCursor(Qt::PointingHandCursor);
    setProperty(FocusRing::radiusProperty, 6);
    connect(this, &QAbstractButton::clicked, this, &PowerControl::tapped);
    describe();
    // The animation reports a value as soon as its range is set: set it before anyone listens, so the
    // first frame shows the look of "off" rather than a blend from nothing.
    m_look.setDuration(animationMs);
    m_look.setStartValue(0.0);
    m_look.setEndValue(1.0);
    connect(&m_look, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // One animation carries both the fill and the inner area's width, from wherever they stood.
        const qreal t = value.toReal();
        const QColor to = targetFill();
        const QColor &from = m_fromFill;
        m_fill = QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                                  from.greenF() + (to.greenF() - from.greenF()) * t,
                                  from.blueF() + (to.blueF() - from.blueF()) * t,
                                  from.alphaF() + (to.alphaF() - from.alphaF()) * t);
        m_innerWidth = m_fromWidth + (innerWidthFor(m_on) - m_fromWidth) * t;
        update();
    });
    m_spinner.setDuration(1000);
    m_spinner.setStartValue(0.0);
    m_spinner.setEndValue(360.0);
    m_spinner.setLoopCount(-1);
    connect(&m_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_spin = value.toReal();
        update();
    });
}

QColor PowerControl::fillFor(bool on)
{
    return QColor::fromRgba(on ? palette::green : palette::withOpacity(palette::white, 10));
}

qreal PowerControl::innerWidthFor(bool on)
{
    return on ? 0.035 * W : 0.04 * W;
}

QColor PowerControl::targetFill() const
{
    return fillFor(m_on);
}

// What a screen reader says: what a press does, and where sharing stands.
void PowerControl::describe()
{
    const QString name = m_on ? tr("Turn sharing off") : tr("Turn sharing on");
    const QString where = !m_busy ? (m_on ? tr("Sharing is on") : tr("Sharing is off"))
                          : m_on ? tr("Sharing is stopping…")
                                 : tr("Sharing is starting…");
    // Set only when they change: a screen reader says the name of a focused control again at each change,
    // and the dashboard redraws several times a second while files move.
    if (accessibleName() != name)
        setAccessibleName(name);
    if (accessibleDescription() != where)
        setAccessibleDescription(where);
}

void PowerControl::setState(bool on, bool busy)
{
    if (busy != m_busy) {
        m_busy = busy;
        if (busy)
            m_spinner.start();
        else
            m_spinner.stop();
        update();
    }
    if (on != m_on) {
        m_on = on;
        m_fromFill = m_fill;
        m_fromWidth = m_innerWidth;
        m_look.stop();
        m_look.start();
    }
    describe();
}

void PowerControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintFilledBox(painter, QRectF(rect()), m_fill, 6);
    const qreal side = qMin(m_innerWidth, qreal(height()));
    const QRectF inner(QPointF((width() - side) / 2.0, (height() - side) / 2.0), QSizeF(side, side));
    if (m_busy) {
        // An inset of a fifth on each side leaves the spinner 60 % of the square: 24 of 40 pixels.
        paintSpinner(painter, inner.adjusted(side * 0.2, side * 0.2, -side * 0.2, -side * 0.2), m_spin, Qt::white, 1);
    } else {
        painter.drawImage(inner, m_power);
    }
}

// The box at the end of a tile. It keeps the picture as loaded and derives a tinted copy for each
// look; without a picture it draws the glyph.
class DashboardTile::Box : public QWidget
{
public:
    Box(QChar glyph, const QString &picture, QWidget *parent)
        : QWidget(parent), m_glyph(glyph), m_picture(picture.isEmpty() ? QImage() : Picture::load(picture))
    {
        setFixedSize(qRound(0.06 * W), qRound(0.055 * W));
        // Mouse events pass through to the tile, which handles presses over the box and the label
        // alike.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setLook(const Look &look)
    {
        m_look = look;
        // Tinted from the loaded picture each time, not from the previous tint, so changes of look
        // do not build on each other.
        m_tinted = m_picture.isNull() ? QImage() : Picture::tinted(m_picture, look.symbol);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        paintFilledBox(painter, QRectF(rect()), m_look.fill, 6);
        const qreal area = 0.05 * W;
        const QRectF symbolArea((width() - area) / 2.0, (height() - area) / 2.0, area, area);
        if (!m_tinted.isNull()) {
            // The picture spans the symbol area's width, keeping its proportions.
            const QSizeF drawn(area, area * m_tinted.height() / m_tinted.width());
            // The height follows from the width: in an area of 50, a picture 200 wide and 100 high
            // is drawn 50 by 25, centred.
            painter.drawImage(
                QRectF(symbolArea.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn),
                m_tinted);
        } else {
            painter.setFont(icons::font(26));
            painter.setPen(m_look.symbol);
            painter.drawText(symbolArea, Qt::AlignCenter, QString(m_glyph));
        }
    }

private:
    QChar m_glyph;
    QImage m_picture;
    QImage m_tinted;
    Look m_look;
};

DashboardTile::DashboardTile(const QString &text, QChar glyph, const QString &picture, Look hovered,
                             Look plain, QWidget *parent)
    : QAbstractButton(parent), m_hoveredLook(hovered), m_plainLook(plain), m_box(new Box(glyph, picture, this))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setText(text); // its name for screen readers
    // A button made of labels: they keep the window's text roles, not a button's dark text.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setProperty(FocusRing::radiusProperty, 6);
    connect(this, &QAbstractButton::clicked, this, &DashboardTile::tapped);
    QLabel *label = AppTextStyles().normalTextStyleLeft(text, Qt::white, 0.014 * W);
    label->setWordWrap(false);
    label->setParent(this);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(label);
    row->addWidget(m_box);
    m_box->setLook(m_plainLook);
}

void DashboardTile::setHovered(bool hovered)
{
    m_hovered = hovered;
    m_box->setLook(look());
}

void DashboardTile::enterEvent(QEnterEvent *event)
{
    emit hoverChanged(true);
    QAbstractButton::enterEvent(event);
}

void DashboardTile::leaveEvent(QEvent *event)
{
    emit hoverChanged(false);
    QAbstractButton::leaveEvent(event);
}

} // namespace norva
