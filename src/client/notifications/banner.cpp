/*
 * Draws a message banner that slides into the top of a window, stays for a while and slides out
 * again, with a blurred shadow in a sibling widget beneath it. Constructing a Banner is enough to
 * run it: one slide animation brings it in, a timer holds it, and the same animation, rewired,
 * takes it out and ends in removal. Timers and a mouse release lead to the same leaving step, and
 * the phase decides which of them still counts. Each move and press change is passed on to the
 * shadow, so the two stay together.
 */
#include "notifications/banner.h"

#include "shell/accessibility.h"

#include "system/styles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace norva {

namespace {

constexpr qreal kMargin = 10;        // from the window's top, left and right edges
constexpr qreal kHeightShare = 0.06; // of the window height
constexpr qreal kCornerRadius = 4;
constexpr qreal kTextMargin = 24;
constexpr qreal kFontSize = 12;
constexpr qreal kPressedScale = 0.96;
// Shadow: black at 26 %, 8 down, blur radius 30, spread 1.
constexpr int kShadowBlur = 30;
constexpr int kShadowOffsetY = 8;
constexpr int kShadowSpread = 1;
// The blur spreads past the shape, so the shadow widget is larger than the banner by 30 + 1 + 4 =
// 35 pixels on each side.
constexpr int kShadowPad = kShadowBlur + kShadowSpread + 4;

// One set of durations shared by all banners. It is read again at each stage, so a change also
// reaches the later stages of a banner already on screen.
BannerTiming &timingStore()
{
    static BannerTiming timing;
    return timing;
}

// Three box blurs approximate the Gaussian of a blur radius (sigma = 0.57735 r + 0.5).
void blurAlpha(QImage &image, int radius)
{
    const qreal sigma = radius * 0.57735 + 0.5;
    // The half width of the averaging window: radius 30 gives sigma 17.82, a root of 35.65 cut to
    // 35, and so 17, a window of 2 * 17 + 1 = 35 pixels.
    const int box = qMax(1, int(std::sqrt(4.0 * sigma * sigma + 1.0)) / 2);
    const int w = image.width(), h = image.height();
    std::vector<int> line(size_t(qMax(w, h)));
    // One box blur along rows or columns. Each line is copied out first, because the averages are
    // written back over the pixels that later averages still need.
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> uchar & {
                return horizontal ? image.scanLine(o)[i * 4 + 3] : image.scanLine(i)[o * 4 + 3];
            };
            for (int i = 0; i < inner; ++i)
                line[size_t(i)] = at(i);
            int sum = 0;
            for (int i = -box; i <= box; ++i)
                sum += (i >= 0 && i < inner) ? line[size_t(i)] : 0;
            for (int i = 0; i < inner; ++i) {
                at(i) = uchar(sum / (2 * box + 1));
                // The window slides by one pixel: one value enters, one leaves, so the cost does
                // not grow with the radius. Pixels outside the image count as zero, which lets the
                // shadow fade at the edges.
                const int add = i + box + 1, drop = i - box;
                sum += (add < inner ? line[size_t(add)] : 0) - (drop >= 0 ? line[size_t(drop)] : 0);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// Keeps `centre` fixed while everything else shrinks or grows around it; without the two
// translations the scaling would pull towards the widget's top left corner.
void scaleAbout(QPainter &painter, QPointF centre, qreal scale)
{
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
}

} // namespace

// The banner's shadow, a sibling just beneath it that lets every click through.
class BannerShadow : public QWidget
{
public:
    explicit BannerShadow(Banner *banner) : QWidget(banner->parentWidget()), m_banner(banner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    // Called after every move of the banner. For a banner at (10, 10) of 780 by 48 the shadow lies
    // at (-25, -25) and measures 850 by 126, the extra 8 at the bottom being the downward offset.
    void follow()
    {
        setGeometry(
            m_banner->geometry().adjusted(-kShadowPad, -kShadowPad, kShadowPad, kShadowPad + kShadowOffsetY));
        stackUnder(m_banner);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The blur is costly and the slide repaints often, so the image is made once. This relies
        // on the banner keeping the size it got in its constructor.
        if (m_cache.isNull()) {
            const QSize size = m_banner->size() + QSize(2 * kShadowPad, 2 * kShadowPad);
            m_cache = QImage(size, QImage::Format_ARGB32_Premultiplied);
            m_cache.fill(Qt::transparent);
            {
                QPainter p(&m_cache);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                // Drawn opaque so that the blur works on the full alpha range; the 26 % is applied
                // afterwards.
                p.setBrush(QColor::fromRgba(palette::black26 | 0xFF000000));
                const QRectF shape =
                    QRectF(kShadowPad, kShadowPad, m_banner->width(), m_banner->height())
                        .adjusted(-kShadowSpread, -kShadowSpread, kShadowSpread, kShadowSpread);
                p.drawRoundedRect(shape, kCornerRadius, kCornerRadius);
            }
            blurAlpha(m_cache, kShadowBlur);
            // Recolour: black with the blurred coverage at 26 %.
            for (int y = 0; y < m_cache.height(); ++y) {
                // Black is zero in premultiplied form at any alpha, so only the alpha byte carries
                // the shadow: coverage 255 becomes 66, 128 becomes 33.
                uchar *px = m_cache.scanLine(y);
                for (int x = 0; x < m_cache.width(); ++x)
                    px[x * 4 + 0] = px[x * 4 + 1] = px[x * 4 + 2] = 0,
                               px[x * 4 + 3] = uchar(px[x * 4 + 3] * 0x42 / 255);
            }
        }
        QPainter painter(this);
        // The banner's centre in the shadow's own coordinates, so that both shrink towards the
        // same point when pressed.
        const QPointF centre(kShadowPad + m_banner->width() / 2.0, kShadowPad + m_banner->height() / 2.0);
        scaleAbout(painter, centre, m_banner->pressScale());
        painter.drawImage(QPointF(0, kShadowOffsetY), m_cache);
    }

private:
    Banner *m_banner;
    QImage m_cache;
};

// Needs a non-null `window`, whose size fixes the banner's: 800 by 800 gives 780 by 48. The banner
// shows itself here and later deletes itself through removeNow(), so whoever keeps a pointer to it
// must expect it to vanish.
Banner::Banner(Kind kind, const QString &message, QWidget *window)
    : QWidget(window), m_kind(kind), m_message(message)
{
    AppTextStyles::loadRemainingFonts(); // the medium and bold weights, should they not be there yet
    setAttribute(Qt::WA_NoSystemBackground);
    // Read out as it appears, without taking focus from where the user is.
    accessibility::setRole(this, QAccessible::AlertMessage);
    setAccessibleName(message);
    const int width = window->width() - int(2 * kMargin);
    const int height = qRound(kHeightShare * window->height());
    resize(width, height);
    m_shadow = new BannerShadow(this);

    m_entryCurve.setAmplitude(1.0);
    m_entryCurve.setPeriod(0.4);
    m_exitCurve.addCubicBezierSegment(QPointF(0.35, 0.91), QPointF(0.33, 0.97), QPointF(1, 1));

    m_displayTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % late, which on 3 s is a visible linger.
    m_displayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_displayTimer, &QTimer::timeout, this, &Banner::startLeaving);
    // Leaves the release animation time to play before the banner slides away.
    m_dismissDelay.setSingleShot(true);
    connect(&m_dismissDelay, &QTimer::timeout, this, &Banner::startLeaving);
    connect(&m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_pressScale = value.toReal();
        update();
        if (m_shadow)
            m_shadow->update();
    });

    // Entering: from one banner height above its place down into place.
    const BannerTiming t = timing();
    m_slide.setDuration(t.entryMs);
    // The animation runs evenly from 0 to 1 and the handler applies the elastic curve, whose
    // values may pass 1 and carry the banner briefly below its place.
    m_slide.setStartValue(0.0);
    m_slide.setEndValue(1.0);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal progress = value.toReal();
        if (m_phase == Phase::Entering)
            setShownFraction(m_entryCurve.valueForProgress(progress));
    });
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        if (m_phase == Phase::Entering && !m_dismissed) {
            setPhase(Phase::Shown);
            m_displayTimer.start(timing().displayMs);
        }
    });

    // Placed out of sight before show(), so that it never appears at another position first.
    setShownFraction(0);
    show();
    raise();
    m_shadow->follow();
    m_shadow->show();
    m_slide.start();
    accessibility::announce(this);
}

// The shadow is a child of the window, not of the banner, and would outlive it. If the window has
// already destroyed it, the guarded pointer is null and nothing is deleted.
Banner::~Banner()
{
    delete m_shadow;
}

QRect Banner::restingRect() const
{
    return QRect(int(kMargin), int(kMargin), width(), height());
}

void Banner::setShownFraction(qreal fraction)
{
    m_shownFraction = fraction;
    // With a height of 48, fraction 0 gives y = -38, 1 gives y = 10, and an overshoot of 1.1 gives
    // 15.
    const qreal hiddenY = kMargin - height();
    move(int(kMargin), qRound(hiddenY + fraction * height()));
}

void Banner::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

// Both timers end here, and one may fire after the other has already started the exit; the phase
// check lets only the first one through.
void Banner::startLeaving()
{
    if (m_phase == Phase::Leaving || m_phase == Phase::Removed)
        return;
    m_displayTimer.stop();
    m_slide.stop();
    // The slide is used again for the exit, so the entry's handlers must go before the new ones
    // are connected.
    m_slide.disconnect(this);
    setPhase(Phase::Leaving);

    // The exit runs the ease-out curve backwards; from the middle of the entry it leaves from where it
    // is, over the share of the exit that remains.
    const qreal from = m_shownFraction;
    // The position may lie beyond 1 during the elastic overshoot, but the curve takes 0 to 1.
    // Leaving from 0.5 takes 275 of the 550 ms.
    const qreal progress = qBound(0.0, from, 1.0);
    m_slide.setDuration(qMax(1, int(timing().exitMs * progress)));
    m_slide.setStartValue(progress);
    m_slide.setEndValue(0.0);
    // Dividing by the curve's value at the start makes the first step equal `from`, so the banner
    // does not jump. The lower bound avoids a division by zero when it leaves from fraction 0.
    const qreal base = qMax(1e-6, m_exitCurve.valueForProgress(progress));
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this, from, base](const QVariant &value) {
        setShownFraction(from * m_exitCurve.valueForProgress(value.toReal()) / base);
    });
    connect(&m_slide, &QVariantAnimation::finished, this, [this] { removeNow(); });
    m_slide.start();
}

// Reached at the end of the exit or at once from outside; a second call does nothing. Listeners
// hear Removed while the object still exists, and deletion waits for the event loop because the
// call may come from the banner's own animation.
void Banner::removeNow()
{
    if (m_phase == Phase::Removed)
        return;
    m_displayTimer.stop();
    m_dismissDelay.stop();
    m_slide.stop();
    m_press.stop();
    setPhase(Phase::Removed);
    hide();
    if (m_shadow)
        m_shadow->hide();
    deleteLater();
}

BannerTiming Banner::timing()
{
    return timingStore();
}

void Banner::setTiming(const BannerTiming &timing)
{
    timingStore() = timing;
}

QFont Banner::messageFont() const
{
    // The banner text keeps its size whatever the system's text-size setting.
    return AppTextStyles::fixedFont(kFontSize, m_kind == Kind::Error ? QFont::Bold : QFont::Medium);
}

QColor Banner::background() const
{
    return QColor::fromRgba(
        palette::withOpacity(m_kind == Kind::Error ? palette::red : styles::mainColor, 70));
}

QStringList Banner::shownLines() const
{
    const qreal lineWidth = width() - 2 * kTextMargin;
    QString text = m_message;
    // QTextLayout breaks lines at the line separator character, not at a newline.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, messageFont());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    int secondLineStart = -1;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        if (lines.size() == 1)
            secondLineStart = line.textStart();
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Everything from the second line on is joined into one line and cut to the width: "A", "B",
    // "C" on separate lines become "A" and "B C".
    if (lines.size() > 2) {
        QString rest = text.mid(secondLineStart);
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        lines = {lines[0], QFontMetricsF(messageFont()).elidedText(rest, Qt::ElideRight, lineWidth)};
    }
    for (QString &line : lines)
        line.remove(QChar::LineSeparator);
    return lines;
}

void Banner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box = rect();
    scaleAbout(painter, box.center(), m_pressScale);

    QPainterPath shape;
    shape.addRoundedRect(box, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, background());
    painter.setClipPath(shape);

    // The icon sits in a box 95 high whose top is 26 above the banner, centred in it, so only the band
    // inside the banner shows.
    const bool error = m_kind == Kind::Error;
    const qreal iconSize = error ? 24 : 120;
    // The error icon spans y 9.5 to 33.5, the success icon -38.5 to 81.5; the clip set above cuts
    // what sticks out.
    const QRectF iconBox(20, -26 + (95 - iconSize) / 2.0, iconSize, iconSize);
    const QString glyph(QChar(error ? icons::notificationImportant : icons::sentimentVerySatisfied));
    if (error) {
        // An outlined bell: the outline of the filled glyph, exclamation mark included.
        QPainterPath path;
        const QFont iconFont = icons::font(iconSize);
        const QFontMetricsF metrics(iconFont);
        // addText() takes the baseline, hence the ascent added to the top of the box.
        path.addText(iconBox.left(), iconBox.top() + metrics.ascent(), iconFont, glyph);
        painter.strokePath(path, QPen(Qt::white, 1.6));
    } else {
        painter.setFont(icons::font(iconSize));
        painter.setPen(QColor::fromRgba(palette::faintBlack));
        painter.drawText(iconBox, Qt::AlignCenter, glyph);
    }

    painter.setFont(messageFont());
    painter.setPen(Qt::white);
    const QStringList lines = shownLines();
    const QFontMetricsF metrics(messageFont());
    const qreal lineHeight = metrics.height();
    const qreal top = (box.height() - lineHeight * lines.size()) / 2.0;
    for (int i = 0; i < lines.size(); ++i) {
        const QRectF lineBox(kTextMargin, top + i * lineHeight, box.width() - 2 * kTextMargin, lineHeight);
        painter.drawText(lineBox, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
    }
}

// Starts from the scale reached so far, so a quick release turns the shrinking round without a
// jump.
void Banner::animatePressScale(qreal to)
{
    m_press.stop();
    m_press.setDuration(timing().pressMs);
    m_press.setStartValue(m_pressScale);
    m_press.setEndValue(to);
    m_press.start();
}

void Banner::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    animatePressScale(kPressedScale);
}

void Banner::mouseReleaseEvent(QMouseEvent *event)
{
    // A release anywhere, also the end of a drag that began here, dismisses the banner.
    event->accept();
    animatePressScale(1.0);
    m_dismissed = true; // an entry still running must not start the display timer
    // Further releases do not put off the leaving that the first one has started.
    if (!m_dismissDelay.isActive())
        m_dismissDelay.start(timing().pressMs);
}

void Banner::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (m_shadow)
        m_shadow->follow();
}

} // namespace norva
