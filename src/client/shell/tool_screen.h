// A tool screen pushed over the home content: it fills the window on the screens' dark background and
// leaves by popping itself off the navigation stack.
#pragma once

#include <QWidget>

namespace norva {

class ToolScreen : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Back to the screen beneath.
    void leave();
};

} // namespace norva
