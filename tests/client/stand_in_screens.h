// Screen kinds that stand in for the tool screens in tests of the navigation stack and banners.
#pragma once

#include <QWidget>

class ToolScreen : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

class OtherScreen : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};
