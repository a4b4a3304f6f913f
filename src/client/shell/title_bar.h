// Our own title bar: the title in a drag region, then the minimise and close buttons.
#pragma once

#include <QWidget>

class QLabel;

namespace norva {

class CaptionButton;
class DragRegion;

class TitleBar : public QWidget
{
    Q_OBJECT
public:
    // `dpi` picks the title-bar metrics of the window's monitor.
    TitleBar(const QString &title, int dpi, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QLabel *titleLabel() const { return m_title; }
    CaptionButton *minimizeButton() const { return m_minimize; }
    CaptionButton *closeButton() const { return m_close; }
    DragRegion *dragRegion() const { return m_drag; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
    DragRegion *m_drag;
    CaptionButton *m_minimize;
    CaptionButton *m_close;
};

} // namespace norva
