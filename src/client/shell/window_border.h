// A thin grey frame just inside the window's edge around the home content.
#pragma once

#include <QWidget>

namespace norva {

class WindowBorder : public QWidget
{
    Q_OBJECT
public:
    explicit WindowBorder(QWidget *content, QWidget *parent = nullptr);

    // In device pixels at the window's scale: about 1 logical pixel, the same whole number on the left,
    // right and bottom, one device pixel more on the top (100 % and 125 %: 1 and 2; 150 % and 200 %: 2 and
    // 3). The lines are drawn above the content, which reaches to them.
    QMargins deviceBorderWidths() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    QWidget *m_lines = nullptr;
    QMargins logicalMargins() const;
    void updateMargins();
};

} // namespace norva
