// A strip that moves the window when dragged and maximises or restores it on a double click.
#pragma once

#include <QPoint>
#include <QWidget>

class DragRegion : public QWidget
{
    Q_OBJECT
public:
    explicit DragRegion(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};
