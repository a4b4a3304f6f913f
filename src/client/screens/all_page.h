// The root page host: our title bar over the start page, then the dashboard for the rest of the run.
#pragma once

#include "system/styles.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class StartPage;
class TitleBar;
class QVBoxLayout;

class AllPageState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    int pageIndex = 0;
    QString version = QStringLiteral("1.1.1");
    AppTextStyles textStyles;

    // The start page's callback: shows page `index`.
    void onStart(int index);

signals:
    void changed();
};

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
