// The one frameless main window: a navigation stack whose bottom entry is the bordered home content.
#pragma once

#include <QWidget>

#include <functional>

namespace norva {

class NavigationStack;

class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *home, QWidget *parent = nullptr);

    NavigationStack *navigation() const { return m_stack; }

    // Runs `action` once, after the first frame of the content has been drawn; until then nothing
    // is visible. Just before it runs, the window becomes allowed to show.
    void whenReady(std::function<void()> action);
    bool mayShow() const { return m_mayShow; }

    // Sizes the window (logical pixels) and centres it on the work area of its monitor.
    void setSizeCentered(QSize size);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    NavigationStack *m_stack;
    bool m_mayShow = false;
};

} // namespace norva
