// A tool screen pushed over the home content: it fills the window on the screens' dark background and
// leaves by popping itself off the navigation stack.
#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace norva {

class AppTextStyles;

class ToolScreen : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    QWidget *backButton() const { return m_back; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // Back to the screen beneath.
    void leave();
    // The screen's column, 20 from each side, with the header strip titled `title` on top; its back arrow
    // calls `back`.
    QVBoxLayout *columnWithHeader(const QString &title, const AppTextStyles &text, std::function<void()> back);

private:
    QWidget *m_back = nullptr;
};

} // namespace norva
