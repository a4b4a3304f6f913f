// Window-system requests for our frameless window: the system commands of a title bar.
#pragma once

class QRect;
class QWidget;

namespace platform {

void minimizeWindow(QWidget *window);          // SC_MINIMIZE
void closeWindow(QWidget *window);             // SC_CLOSE: no question, no clean-up of our own
void maximizeOrRestoreWindow(QWidget *window); // SC_MAXIMIZE, or SC_RESTORE when maximised
void startMovingWithPointer(QWidget *window);  // the system moves the window until the button is up
// Puts the window exactly on `deviceRect` (device pixels), which logical coordinates cannot always
// express at fractional scales.
void placeWindow(QWidget *window, const QRect &deviceRect);

} // namespace platform
