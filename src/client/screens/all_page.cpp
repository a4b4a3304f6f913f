#include "screens/all_page.h"

#include "screens/startpage.h"
#include "shell/title_bar.h"

#include <QPainter>
#include <QVBoxLayout>

namespace norva {

AllPage::AllPage(PageFactory dashboard, int dpi, QWidget *parent)
    : QWidget(parent), m_state(new AllPageState(this)), m_dashboardFactory(std::move(dashboard))
{
    m_titleBar = new TitleBar(tr("File Norva Client %1").arg(m_state->version), dpi, this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_titleBar);
    connect(m_state, &AllPageState::changed, this, &AllPage::redraw);
    redraw();
}

void AllPage::redraw()
{
    m_titleBar->setTitle(tr("File Norva Client %1").arg(m_state->version));
    const OnStart onStart = [state = QPointer<AllPageState>(m_state)](int index) {
        if (state)
            state->onStart(index);
    };
    if (m_shownIndex == m_state->pageIndex) {
        // Same page: it keeps its state and only receives the new callback.
        if (auto *start = qobject_cast<StartPage *>(m_page.data()))
            start->setOnStart(onStart);
        return;
    }
    QWidget *page = nullptr;
    if (m_state->pageIndex == 0) {
        page = new StartPage(onStart);
    } else {
        page = m_dashboardFactory ? m_dashboardFactory(this) : new QWidget(this);
    }
    QWidget *focused = window()->focusWidget();
    const bool focusWasOnPage = m_page && focused && m_page->isAncestorOf(focused);
    if (m_page) {
        // The start page may be running the very callback that got us here.
        m_layout->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = page;
    m_shownIndex = m_state->pageIndex;
    m_layout->addWidget(page, 1);
    page->show();
    // Focus that stood on the old page moves to the new one, whose first control is a Tab away.
    if (focusWasOnPage)
        page->setFocus(Qt::OtherFocusReason);
}

void AllPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(styles::textColor));
}

} // namespace norva
