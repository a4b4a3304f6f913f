/*
 * Builds the window's title strip from a drag region holding the title and two caption buttons
 * that act on the window through the platform calls. Its height, the button size and the glyph
 * inset all come from one set of metrics for the given dpi, read once at construction.
 */
#include "shell/title_bar.h"

#include "platform/display.h"
#include "platform/window_system.h"
#include "shell/caption_button.h"
#include "shell/drag_region.h"
#include "shell/window_size.h"
#include "system/styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace norva {

using window::W;

TitleBar::TitleBar(const QString &title, int dpi, QWidget *parent) : QWidget(parent)
{
    const platform::TitleBarMetrics metrics = platform::titleBarMetrics(dpi);
    setFixedHeight(qRound(metrics.titleBarHeight(dpi)));

    m_drag = new DragRegion(this);
    m_title = AppTextStyles().normalTextStyle(title, Qt::white, 0.012 * W);
    m_title->setParent(m_drag);
    // The text only shows; pressing on it drags the window.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *dragLayout = new QHBoxLayout(m_drag);
    dragLayout->setContentsMargins(0, 0, 0, 0);
    dragLayout->addWidget(m_title);

    const QSizeF buttonSize = metrics.buttonSize(dpi);
    const qreal inset = metrics.glyphInset(dpi);
    m_minimize = new CaptionButton(CaptionButton::Kind::Minimize, buttonSize, inset, this);
    m_close = new CaptionButton(CaptionButton::Kind::Close, buttonSize, inset, this);
    // window() is looked up at the click, because the bar may be placed in its final window only
    // after construction.
    connect(m_minimize, &CaptionButton::activated, this, [this] { platform::minimizeWindow(window()); });
    connect(m_close, &CaptionButton::activated, this, [this] { platform::closeWindow(window()); });

    auto *layout = new QHBoxLayout(this);
    // 0.01 of 850 is 8.5, rounded to 9.
    layout->setContentsMargins(qRound(0.01 * W), 0, 0, 0);
    layout->setSpacing(0);
    // The stretch of 1 gives the drag region all the width the buttons leave.
    layout->addWidget(m_drag, 1);
    // Aligned to the top, the button keeps its own height instead of being centred in the bar.
    layout->addWidget(m_minimize, 0, Qt::AlignTop);
    layout->addWidget(m_close, 0, Qt::AlignTop);
}

void TitleBar::setTitle(const QString &title)
{
    m_title->setText(title);
}

void TitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(palette::withOpacity(palette::white, 10)));
}

} // namespace norva
