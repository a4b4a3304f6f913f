// What the window system tells us about screens, text size and title bars.
#pragma once

#include <QRect>
#include <QSizeF>

class QScreen;

namespace norva {

namespace platform {

// The logical DPI through which Qt turns point sizes into pixels (96 unless the desktop enlarges text).
qreal logicalDpi();

// The user's text-size setting as a factor (1 = 100 %).
qreal systemTextScaleFactor();

// Lets all threads share two heaps instead of making one per thread (the C library's default on Linux, up
// to eight per core): each of those holds its freed memory for the rest of the run, and the client's few
// workers (pictures decoded ahead, a folder walked) hardly ever contend for one. A limit the user set in
// the environment stays. Called before any thread starts. Nothing to do elsewhere.
void shareWorkerHeaps();

// Starts reading the system's font configuration on a worker thread: called first thing, it runs while
// the toolkit itself starts. fontsWarmedUp() waits for it, before the first font is asked for, so the
// configuration is made once. Nothing to do on Windows.
void warmUpFonts();
void fontsWarmedUp();

// Starts connecting to the desktop's session bus, before the application object exists. The
// screen-reader bridge needs that connection the moment the first widget gets a text, and waits for it
// there (several milliseconds where the bus must be started first); begun here, it is made while the
// toolkit starts. sessionBusWarmedUp() joins the worker once the window is up. Nothing to do on Windows.
void warmUpSessionBus();
void sessionBusWarmedUp();

// Chooses, before the application object exists, the font engine that lays text out as on Linux: on Windows
// the FreeType one (Qt's GDI engine rounds every advance to a whole pixel whatever the hinting preference,
// which makes small bold text up to an eighth wider). Nothing elsewhere, nor where a platform is given.
void chooseFontEngine();

// Title-bar metrics of a standard Windows title bar, in device pixels for the given DPI.
struct TitleBarMetrics
{
    int sizeFrame = 0;    // SM_CYSIZEFRAME
    int caption = 0;      // SM_CYCAPTION
    int paddedBorder = 0; // SM_CXPADDEDBORDER
    int border = 0;       // SM_CXBORDER

    // Heights and widths in logical pixels.
    qreal titleBarHeight(int dpi) const;
    QSizeF buttonSize(int dpi) const;
    qreal glyphInset(int dpi) const;
    qreal borderWidth(int dpi) const;
};
TitleBarMetrics titleBarMetrics(int dpi);

// The rectangle, in device pixels, that a window of `logicalSize` occupies when centred on
// `workArea` (device pixels) at `dpi`: scaled by dpi / 96 and truncated to whole device pixels.
QRect centeredDeviceRect(const QRect &workArea, QSizeF logicalSize, int dpi);

// DPI of a screen (device pixels per logical inch).
int screenDpi(const QScreen *screen);

// The screen minus the taskbar, in device pixels, as the window system reports it.
QRect workAreaInDevicePixels(const QScreen *screen);

} // namespace platform

} // namespace norva
