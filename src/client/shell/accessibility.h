// What screen readers get beyond Qt's own: the role of a widget that draws itself (the main window is a
// window, a banner is an alert), and announcements of what appears without taking focus.
#pragma once

#include <QAccessible>

class QWidget;

namespace norva::accessibility {

// Gives `widget` this role. Set it before the widget is shown; widgets that Qt already describes (buttons,
// labels, fields) keep Qt's description.
void setRole(QWidget *widget, QAccessible::Role role);

// Tells screen readers that `widget`, an alert, has just appeared: it is read out without taking focus.
void announce(QWidget *widget);

} // namespace norva::accessibility
