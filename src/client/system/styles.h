// Shared colours and the text presentations every screen is built from. The colours are plain values;
// the presentations make widgets, so only the widget side of the client calls them.
#pragma once

#include <QtGlobal>
#include <QtGui/qrgb.h>

class QColor;
class QFont;
class QLabel;
class QString;

namespace norva {

// Every colour a screen names, as 0xAARRGGBB.
namespace palette {

inline constexpr QRgb teal = 0xFF009688;
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb grey = 0xFF9E9E9E;
inline constexpr QRgb grey100 = 0xFFF5F5F5;
inline constexpr QRgb grey700 = 0xFF616161;
inline constexpr QRgb grey900 = 0xFF212121;
inline constexpr QRgb green = 0xFF4CAF50;
inline constexpr QRgb red = 0xFFF44336;
inline constexpr QRgb redAccent = 0xFFFF5252;
inline constexpr QRgb blue = 0xFF2196F3;
inline constexpr QRgb black26 = 0x42000000;
inline constexpr QRgb faintBlack = 0x15000000;

// The same colour at `percent` % opacity: alpha 255 * percent / 100, halves rounded up.
constexpr QRgb withOpacity(QRgb colour, int percent)
{
    const unsigned alpha = (255u * unsigned(percent) + 50u) / 100u;
    return (alpha << 24) | (colour & 0x00FFFFFFu);
}

} // namespace palette

// The theme, for what a screen leaves unset: the Material 3 light scheme from the seed 0xFF673AB7 (tonal
// spot, standard contrast).
namespace theme {

inline constexpr QRgb primary = 0xFF68548E;
inline constexpr QRgb onPrimary = 0xFFFFFFFF;
inline constexpr QRgb primaryContainer = 0xFFEBDDFF;
inline constexpr QRgb secondaryContainer = 0xFFE9DEF8;
inline constexpr QRgb surface = 0xFFFEF7FF;
inline constexpr QRgb onSurface = 0xFF1D1B20;
inline constexpr QRgb surfaceContainerHighest = 0xFFE7E0E8;
inline constexpr QRgb onSurfaceVariant = 0xFF49454E;
inline constexpr QRgb outline = 0xFF7A757F;
inline constexpr QRgb inverseSurface = 0xFF322F35;
inline constexpr QRgb inverseOnSurface = 0xFFF5EFF7;
inline constexpr QRgb inversePrimary = 0xFFD3BCFD;

} // namespace theme

// The three shared colours, named by their role.
namespace styles {

inline constexpr QRgb mainColor = palette::teal;    // the accent
inline constexpr QRgb white = palette::white;       // text and icons
inline constexpr QRgb textColor = palette::grey900; // despite its name, the background of every screen

} // namespace styles

// The four text presentations. The class holds nothing: a screen's state keeps an instance as its
// `textStyles` and its widget builds labels through it.
class AppTextStyles
{
public:
    static constexpr const char *fontFamily = "Poppins";

    QLabel *normalTextStyle(const QString &text, QColor colour, qreal size) const;
    QLabel *normalMultiCenterTextStyle(const QString &text, QColor colour, qreal size) const;
    QLabel *boldDarkTextStyle(const QString &text, QColor colour, qreal size) const;
    QLabel *normalTextStyleLeft(const QString &text, QColor colour, qreal size) const;

    // A Poppins font whose size is `size` logical pixels, scaled by the system's text size.
    static QFont font(qreal size, int weight = 400);
    // The same, at exactly `size` pixels whatever the system's text size.
    static QFont fixedFont(qreal size, int weight = 400);
    // The family the face of `weight` is known by on this system ("Poppins", or "Poppins SemiBold" on
    // Windows); "Poppins" before the fonts are loaded.
    static QString familyFor(int weight);
    // The weight `font` draws at: its own, or that of the weight's own family it names (Windows).
    static int weightOf(const QFont &font);

    // The system's text-size setting (1 = 100 %). The platform layer reports it; tests may set it.
    static qreal textScaleFactor();
    static void setTextScaleFactor(qreal factor);

    // Registers the regular and semibold Poppins weights and the Material Icons font, which the first
    // frame uses; a failure is reported on the console.
    static void loadFonts();
    // Registers the other Poppins weights, which only banners use: they are registered when a font of
    // theirs is first asked for. (Every font registered makes Qt set up again each face in use, with its
    // glyphs, so registering them at start would cost the first visible frame that work.) Calling it
    // again does nothing.
    static void loadRemainingFonts();
};

// Material Icons glyphs, drawn from the bundled icon font.
namespace icons {

inline constexpr char16_t arrowForwardIos = 0xe5e1;
inline constexpr char16_t notificationImportant = 0xe004;
inline constexpr char16_t sentimentVerySatisfied = 0xe815;
inline constexpr char16_t folder = 0xe2c7;
inline constexpr char16_t openInNew = 0xe89e;
inline constexpr char16_t networkCheck = 0xe640;
inline constexpr char16_t warningAmber = 0xf083;
inline constexpr char16_t sync = 0xe627;
inline constexpr char16_t arrowBackIos = 0xe5e0;
inline constexpr char16_t contentCopy = 0xe14d;
inline constexpr char16_t notificationsActive = 0xe7f7;
inline constexpr char16_t close = 0xe5cd;
inline constexpr char16_t qrCode = 0xef6b;
inline constexpr char16_t arrowUpward = 0xe5d8;
inline constexpr char16_t arrowDownward = 0xe5db;

// Every icon above. The embedded icon font holds these and no others: after adding one here, run
// scripts/subset_icon_font.sh.
inline constexpr char16_t all[] = {arrowForwardIos, notificationImportant, sentimentVerySatisfied, folder,
                                   openInNew, networkCheck, warningAmber, sync, arrowBackIos, contentCopy,
                                   notificationsActive, close, qrCode, arrowUpward, arrowDownward};

QFont font(qreal size);

} // namespace icons

} // namespace norva
