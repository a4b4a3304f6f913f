#include "system/styles.h"

#include "platform/console.h"
#include "platform/display.h"
#include "system/elided_label.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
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

// The family each weight's own file is known by. Fontconfig (Linux) files the four weights under one family,
// "Poppins"; Windows files a weight other than regular and bold under the name of its own, "Poppins SemiBold",
// and asked for "Poppins" at 600 it takes the bold face or makes one up, heavier and wider. Asking each
// weight by its file's own family gets the file on every system.
QHash<int, QString> &familyOfWeight()
{
    static QHash<int, QString> families;
    return families;
}

// True where the system files a weight under a family of its own (Windows).
bool weightsFiledApart()
{
    for (const QString &family : std::as_const(familyOfWeight()))
        if (family != QLatin1String(AppTextStyles::fontFamily))
            return true;
    return false;
}

int weightOfFile(const char *file)
{
    const QLatin1String name(file);
    if (name.contains(QLatin1String("SemiBold")))
        return QFont::DemiBold;
    if (name.contains(QLatin1String("Medium")))
        return QFont::Medium;
    if (name.contains(QLatin1String("Bold")))
        return QFont::Bold;
    return QFont::Normal;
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
        const int id = data.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(data);
        if (id < 0) {
            console::print(QStringLiteral("❌ Failed to load the font ") + path);
            continue;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (QLatin1String(file).startsWith(QLatin1String("Poppins")) && !families.isEmpty())
            familyOfWeight().insert(weightOfFile(file), families.first());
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

QFont AppTextStyles::fixedFont(qreal size, int weight)
{
    if (weight != QFont::Normal && weight != QFont::DemiBold)
        loadRemainingFonts();
    const QString family = familyFor(weight);
    QFont f(family);
    // Point sizes turn into pixels through the screen's logical DPI; undo that so `size` is exact.
    f.setPointSizeF(size * 72.0 / platform::logicalDpi());
    if (family != QLatin1String(fontFamily)) {
        // The weight's own family has one face: asked for at its weight, Windows would embolden it further.
        f.setWeight(QFont::Normal);
    } else {
        f.setWeight(QFont::Weight(weight));
        // Where the weights are filed apart, the bold of the main family is asked for by its style name:
        // by weight alone Windows draws the regular face emboldened.
        if (weightsFiledApart() && weight == QFont::Bold)
            f.setStyleName(QStringLiteral("Bold"));
    }
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QString AppTextStyles::familyFor(int weight)
{
    return familyOfWeight().value(weight, QString::fromLatin1(fontFamily));
}

int AppTextStyles::weightOf(const QFont &font)
{
    for (auto it = familyOfWeight().cbegin(); it != familyOfWeight().cend(); ++it)
        if (it.value() == font.family() && it.value() != QLatin1String(fontFamily))
            return it.key();
    return font.weight();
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
    f.setPixelSize(qMax(1, qRound(size)));
    // As the text fonts: an icon measured with this font on its own is then measured with the very face
    // it is drawn with (a widget's painter would otherwise resolve it to another, with its own glyphs).
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

} // namespace norva
