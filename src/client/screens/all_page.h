// The root page host: our title bar over the start page, then the dashboard for the rest of the run.
#pragma once

#include "screens/all_page_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace norva {

class StartPage;
class TitleBar;

class AllPage : public QWidget
{
    Q_OBJECT
public:
    // Makes page 1, the dashboard, the first time it is shown, already inside the host (so whatever it
    // starts at creation, banners included, knows its window).
    using PageFactory = std::function<QWidget *(QWidget *parent)>;

    explicit AllPage(PageFactory dashboard = {}, int dpi = 96, QWidget *parent = nullptr);

    AllPageState *state() const { return m_state; }
    TitleBar *titleBar() const { return m_titleBar; }
    QWidget *currentPage() const { return m_page; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void redraw();

    AllPageState *m_state;
    PageFactory m_dashboardFactory;
    TitleBar *m_titleBar;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_page;
    int m_shownIndex = -1;
};

} // namespace norva
