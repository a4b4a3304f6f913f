// A QR code drawn crisp at any scale: every module is a whole number of device pixels, on white with its
// quiet zone, centred in the widget.
#pragma once

#include <QImage>
#include <QWidget>

namespace norva {

class QrCodeView : public QWidget
{
    Q_OBJECT
public:
    explicit QrCodeView(QWidget *parent = nullptr);

    // An empty text shows nothing.
    void setText(const QString &text);
    QString text() const { return m_text; }
    // One pixel per module, the quiet zone included; null when there is no code.
    QImage modules() const { return m_modules; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QImage m_modules;
};

} // namespace norva
