// A thin grey frame just inside the window's edge around the home content.
#pragma once

#include <QWidget>

namespace norva {

class WindowBorder : public QWidget
{
    Q_OBJECT
public:
    explicit WindowBorder(QWidget *content, QWidget *parent = nullptr);

    // In device pixels at the window's scale: 1 logical pixel on the left, right and bottom, one device
    // pixel more on the top, each reaching to the first whole logical pixel of the content (at 100 %:
    // 1 and 2; at 150 %: 2 and 3).
    QMargins deviceBorderWidths() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QMargins logicalMargins() const;
    void updateMargins();
};

} // namespace norva
