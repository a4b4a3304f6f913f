#include "shell/qr_code_view.h"

#include "functions/qr_code.h"

#include <QPainter>

#include <cmath>

namespace norva {

QrCodeView::QrCodeView(QWidget *parent) : QWidget(parent) {}

void QrCodeView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_modules = qr::encode(text);
    // Not the text itself: the address carries the pairing token, which screen readers need not repeat.
    setAccessibleName(text.isEmpty() ? QString() : tr("Pairing QR code"));
    update();
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    if (m_modules.isNull())
        return;
    QPainter painter(this);
    // All white: the quiet zone only grows where the modules do not fill the view exactly.
    painter.fillRect(rect(), Qt::white);
    // Work in device pixels, so a module never straddles one and no edge is blurred.
    const qreal ratio = devicePixelRatioF();
    painter.scale(1 / ratio, 1 / ratio);
    const int deviceWidth = int(std::floor(width() * ratio));
    const int deviceHeight = int(std::floor(height() * ratio));
    const int count = m_modules.width();
    const int module = qMax(1, qMin(deviceWidth, deviceHeight) / count);
    const int side = module * count;
    const QRect target((deviceWidth - side) / 2, (deviceHeight - side) / 2, side, side);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawImage(target, m_modules);
}

} // namespace norva
