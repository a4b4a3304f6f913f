/*
 * Builds the labels and fonts the screens share. The label methods differ in label class, weight,
 * alignment and wrapping, and all finish in makeLabel(). Their sizes pass through font(), which
 * applies the text scale, and then fixedFont(), which turns pixels into points. The font files are
 * registered in two batches, each once per process.
 */
#include "system/styles.h"

#include "platform/console.h"
#include "platform/display.h"
#include "system/elided_label.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QResource>

#include <initializer_list>

namespace norva {
namespace {

// Returned by reference so that one static serves both the getter and the setter of the scale.
qreal &textScaleOverride()
{
    static qreal factor = 0; // 0: ask the platform
    return factor;
}

QLabel *makeLabel(QLabel *label, QColor colour, QFont font, Qt::Alignment alignment, bool wrap)
{
    label->setFont(font);
    QPalette pal = label->palette();
    // ElidedLabel paints with this role itself, so its colour has to come from here too.
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    label->setPalette(pal);
    label->setAlignment(alignment);
    label->setWordWrap(wrap);
    // Names and addresses are shown literally; Qt's automatic detection would render a file name
    // holding "<b>" as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void registerFonts(std::initializer_list<const char *> files)
{
    for (const char *file : files) {
        const QString path = QStringLiteral(":/assets/fonts/") + QLatin1String(file);
        // Built in uncompressed: handed over in place, without a copy.
        const QResource resource(path);
        const QByteArray data = resource.compressionAlgorithm() == QResource::NoCompression
                                    ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                                              qsizetype(resource.size()))
                                    : resource.uncompressedData();
        // A negative id means Qt rejected the data; the loop goes on, so one bad file does not
        // hold back the rest.
        if (data.isEmpty() || QFontDatabase::addApplicationFontFromData(data) < 0)
            console::print(QStringLiteral("❌ Failed to load the font ") + path);
    }
}

} // namespace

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

// At a logical DPI of 96, size 16 becomes 16 * 72 / 96 = 12 points, which is 16 pixels again.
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
    // With 1.5 forced, font(20) is 30 pixels high; setting 0 goes back to the platform's value.
    return forced > 0 ? forced : platform::systemTextScaleFactor();
}

void AppTextStyles::setTextScaleFactor(qreal factor)
{
    textScaleOverride() = factor;
}

void AppTextStyles::loadFonts()
{
    // A local static is initialised once, so later calls do nothing, even after a file failed to
    // load.
    static const bool loaded = [] {
        // What the title bar, the start page and its Start button draw with.
        registerFonts({"Poppins-Regular.ttf", "Poppins-SemiBold.ttf", "MaterialIcons-Regular.ttf"});
        return true;
    }();
    Q_UNUSED(loaded);
}

void AppTextStyles::loadRemainingFonts()
{
    loadFonts();
    static const bool loaded = [] {
        // The banners' weights.
        registerFonts({"Poppins-Medium.ttf", "Poppins-Bold.ttf"});
        return true;
    }();
    Q_UNUSED(loaded);
}

QFont icons::font(qreal size)
{
    QFont f(QStringLiteral("Material Icons"));
    // Qt needs a pixel size above zero, so a size that rounds to 0 becomes 1. The text scale is
    // not applied to icons here.
    f.setPixelSize(qMax(1, qRound(size)));
    return f;
}

} // namespace norva
