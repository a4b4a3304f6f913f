// A strip that moves the window when dragged and maximises or restores it on a double click.
#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

namespace norva {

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
    // Set while we move the window ourselves, where the system cannot: the pointer's offset from
    // the window's top-left corner.
    std::optional<QPoint> m_grab;
};

} // namespace norva
