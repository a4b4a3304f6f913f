// Reading thin glyphs back from a grabbed image.
#pragma once

#include <QImage>
#include <QList>

// The rows of `image` that hold glyph pixels; {-1, x, y} for a pixel that is neither the background (the
// corner's colour) nor the glyph's exact colour: a blend means the line fell between device pixels.
inline QList<int> glyphRows(const QImage &image, QRgb glyph)
{
    const QRgb background = image.pixel(0, 0);
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        bool any = false;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel == background)
                continue;
            if (pixel != glyph)
                return {-1, x, y};
            any = true;
        }
        if (any)
            rows << y;
    }
    return rows;
}
