// One line of text that ends in an ellipsis when it does not fit its width.
#pragma once

#include <QLabel>

namespace norva {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    // Where the ellipsis goes: at the end unless told otherwise (an address keeps both its ends).
    void setElideMode(Qt::TextElideMode mode);
    // The text as it is drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode = Qt::ElideRight;
};

} // namespace norva
