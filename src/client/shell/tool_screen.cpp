#include "shell/tool_screen.h"

#include "shell/navigation_stack.h"
#include "system/styles.h"

#include <QPainter>

namespace norva {

void ToolScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(styles::textColor));
}

void ToolScreen::leave()
{
    if (NavigationStack *stack = NavigationStack::of(this))
        stack->back();
}

} // namespace norva
