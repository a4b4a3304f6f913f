// Window-system requests for our frameless window: the system commands of a title bar.
#pragma once

class QRect;
class QWidget;

namespace norva::platform {

void minimizeWindow(QWidget *window);          // SC_MINIMIZE
void closeWindow(QWidget *window);             // SC_CLOSE: no question, no clean-up of our own
void maximizeOrRestoreWindow(QWidget *window); // SC_MAXIMIZE, or SC_RESTORE when maximised
// The system moves the window until the button is up. False when the window system cannot (some X11
// window managers, offscreen): the caller then moves the window itself.
bool startMovingWithPointer(QWidget *window);
// Puts the window exactly on `deviceRect` (device pixels), which logical coordinates cannot always
// express at fractional scales.
void placeWindow(QWidget *window, const QRect &deviceRect);

} // namespace norva::platform
