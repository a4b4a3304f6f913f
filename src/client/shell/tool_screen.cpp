/*
 * Gives pushed screens their background, header column and way out, with the arrow running
 * whatever callback the screen supplied.
 */
#include "shell/tool_screen.h"

#include "shell/navigation_stack.h"
#include "shell/screen_header.h"
#include "system/styles.h"

#include <QPainter>
#include <QVBoxLayout>

namespace norva {

void ToolScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(styles::textColor));
}

QVBoxLayout *ToolScreen::columnWithHeader(const QString &title, const AppTextStyles &text, std::function<void()> back)
{
    setAccessibleName(title); // what a screen reader says when the screen arrives with focus
    // The layout is installed on the screen itself, so this is meant to run once per screen.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(0);
    auto *header = new ScreenHeader(title, text);
    connect(header, &ScreenHeader::backRequested, this, std::move(back));
    m_back = header->backButton();
    column->addWidget(header);
    return column;
}

void ToolScreen::leave()
{
    // back() closes whichever screen is on top, so call this only while this one is; outside a
    // stack nothing happens.
    if (NavigationStack *stack = NavigationStack::of(this))
        stack->back();
}

} // namespace norva
