// The header strip of a pushed screen: a back arrow, 10 of space and the title, 60 high. The strip moves
// the window like the title bar does; the arrow still takes taps.
#pragma once

#include "shell/drag_region.h"

namespace norva {

class AppTextStyles;

class ScreenHeader : public DragRegion
{
    Q_OBJECT
public:
    ScreenHeader(const QString &title, const AppTextStyles &text, QWidget *parent = nullptr);

    QWidget *backButton() const { return m_back; }

signals:
    void backRequested();

private:
    QWidget *m_back;
};

} // namespace norva
