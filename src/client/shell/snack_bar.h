// The transient message at the bottom of the window, in the theme's colours: it slides up, stays a few
// seconds and slides away by itself. One at a time; a new one replaces the one shown.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace norva {

class SnackBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int displayMs = 4000;
    static constexpr int slideMs = 250;

    // Shows `text` at the bottom of `window` (the top-level widget of `context`).
    static SnackBar *show(const QString &text, QWidget *context);
    // The one shown now, if any.
    static SnackBar *current();

    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SnackBar(const QString &text, QWidget *window);
    void placeAt(qreal shown);
    void leave();

    QString m_text;
    QVariantAnimation m_slide;
    QTimer m_display;
};

} // namespace norva
