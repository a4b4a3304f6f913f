// Keyboard use of a window: a ring shows which control has focus while the user moves it with Tab or
// Shift+Tab, and Enter presses the focused control as Space does. Nothing acts without focus: there are no
// shortcuts here.
#pragma once

#include <QPointer>
#include <QWidget>

namespace norva {

class FocusRing : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal width = 2; // the ring's stroke
    static constexpr qreal gap = 2;   // between the control's shape and the ring

    // Puts a ring on `window` (once) and starts watching its keyboard use.
    static FocusRing *install(QWidget *window);
    static FocusRing *of(const QWidget *window);

    // A control states the corner radius of its shape through this property; without it, square corners.
    static constexpr const char *radiusProperty = "focusRadius";
    // A control whose visible shape is another widget (a field inside its box) names it through this one.
    static constexpr const char *shapeProperty = "focusShape";

    // The control the ring is drawn around now, if any.
    QWidget *target() const;
    // Where the ring lies, in the window's coordinates (empty when none is drawn).
    QRectF ringRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit FocusRing(QWidget *window);
    void follow();
    bool inWindow(const QObject *object) const;
    bool pressesFocused(QKeyEvent *event);

    QPointer<QWidget> m_target;
    QRectF m_drawn; // where the ring was last drawn
    bool m_keyboard = false; // the last input that moved focus came from the keyboard
};

// Puts `widgets` into the Tab order one after the other, as they read on screen.
void setReadingOrder(const QList<QWidget *> &widgets);

} // namespace norva
