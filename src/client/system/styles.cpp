#include "styles.h"

#include "platform/display.h"

#include <QFontDatabase>
#include <QPainter>

namespace {

qreal &textScaleOverride()
{
    static qreal factor = 0; // 0: ask the platform
    return factor;
}

QLabel *makeLabel(QLabel *label, QColor colour, QFont font, Qt::Alignment alignment, bool wrap)
{
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    label->setPalette(pal);
    label->setAlignment(alignment);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const
{
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

QLabel *AppTextStyles::normalTextStyle(const QString &text, QColor colour, qreal size) const
{
    return makeLabel(new ElidedLabel(text), colour, font(size), Qt::AlignLeft | Qt::AlignVCenter, false);
}

QLabel *AppTextStyles::normalMultiCenterTextStyle(const QString &text, QColor colour, qreal size) const
{
    return makeLabel(new QLabel(text), colour, font(size), Qt::AlignHCenter | Qt::AlignVCenter, true);
}

QLabel *AppTextStyles::boldDarkTextStyle(const QString &text, QColor colour, qreal size) const
{
    return makeLabel(new QLabel(text), colour, font(size, QFont::DemiBold), Qt::AlignLeft | Qt::AlignVCenter,
                     true);
}

QLabel *AppTextStyles::normalTextStyleLeft(const QString &text, QColor colour, qreal size) const
{
    return makeLabel(new QLabel(text), colour, font(size), Qt::AlignLeft | Qt::AlignVCenter, true);
}

QFont AppTextStyles::font(qreal size, int weight)
{
    return fixedFont(size * textScaleFactor(), weight);
}

QFont AppTextStyles::fixedFont(qreal size, int weight)
{
    QFont f(QString::fromLatin1(fontFamily));
    // Point sizes turn into pixels through the screen's logical DPI; undo that so `size` is exact.
    f.setPointSizeF(size * 72.0 / platform::logicalDpi());
    f.setWeight(QFont::Weight(weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

qreal AppTextStyles::textScaleFactor()
{
    const qreal forced = textScaleOverride();
    return forced > 0 ? forced : platform::systemTextScaleFactor();
}

void AppTextStyles::setTextScaleFactor(qreal factor)
{
    textScaleOverride() = factor;
}

void AppTextStyles::loadFonts()
{
    static const bool loaded = [] {
        for (const char *file : {"Poppins-Regular.ttf", "Poppins-Medium.ttf", "Poppins-SemiBold.ttf",
                                 "Poppins-Bold.ttf", "MaterialIcons-Regular.ttf"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/assets/fonts/") + QLatin1String(file));
        return true;
    }();
    Q_UNUSED(loaded);
}

QFont icons::font(qreal size)
{
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(qMax(1, qRound(size)));
    return f;
}
