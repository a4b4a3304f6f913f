// The welcome page: logo, title, taglines, a picture, and Start behind a network check.
#pragma once

#include "screens/startpage_state.h"

#include <QWidget>

namespace norva {

class StartPage : public QWidget
{
    Q_OBJECT
public:
    explicit StartPage(OnStart onStart, StartPageState *state = nullptr, QWidget *parent = nullptr);

    // The host hands over a new callback whenever it lays itself out again.
    void setOnStart(OnStart onStart) { m_onStart = std::move(onStart); }
    StartPageState *state() const { return m_state; }
    QWidget *startButton() const { return m_startButton; }

private:
    void build();

    OnStart m_onStart;
    StartPageState *m_state;
    QWidget *m_startButton = nullptr;
};

} // namespace norva
