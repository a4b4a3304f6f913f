#include "functions/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace norva::qr {

QImage encode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return {};
    // Eight-bit mode keeps the text byte for byte; the library picks the smallest version that holds it.
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code)
        return {};
    const int modules = code->width;
    const int side = modules + 2 * quietZone;
    QImage image(side, side, QImage::Format_Mono);
    image.setColorCount(2);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1) // the low bit: a dark module
                image.setPixel(x + quietZone, y + quietZone, 1);
    return image;
}

} // namespace norva::qr
