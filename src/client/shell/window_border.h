// A thin grey frame just inside the window's edge around the home content.
#pragma once

#include <QWidget>

class WindowBorder : public QWidget
{
    Q_OBJECT
public:
    explicit WindowBorder(QWidget *content, QWidget *parent = nullptr);

    // 1 on the left, right and bottom; one more device pixel on the top.
    QMarginsF borderWidths() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void updateMargins();
};
