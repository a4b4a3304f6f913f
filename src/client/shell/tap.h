// A tap: the left button pressed and released inside the same widget. A release outside is no tap.
#pragma once

class QMouseEvent;
class QWidget;

namespace norva {

class Tap
{
public:
    // Both accept the event, so the widget keeps receiving the press's release.
    void press(QMouseEvent *event);
    // True when this release completes a tap on `widget`.
    bool release(QMouseEvent *event, const QWidget *widget);

private:
    bool m_pressed = false;
};

} // namespace norva
