// QR codes of short texts (the phone's address), as a picture of one pixel per module.
#pragma once

#include <QImage>
#include <QString>

namespace norva::qr {

// The quiet zone readers need around the symbol, in modules.
inline constexpr int quietZone = 4;

// Black modules on white, the quiet zone included; a null image when the text does not fit a QR code.
// Medium error correction: a phone reads it off a screen at an angle, glare and all.
QImage encode(const QString &text);

} // namespace norva::qr
