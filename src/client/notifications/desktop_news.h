// News for a user who is not looking at the window: while it is minimised or another window is active, what
// happens (a file lands, a phone connects, a text arrives) flashes the taskbar button and shows as a system
// notification from a tray icon (a toast on Windows). A click on the notification brings the window forward on
// the screen that tells more. Nothing is shown while the window is active: its banners already tell.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QSystemTrayIcon;
class QWidget;

namespace norva {

class DesktopNews : public QObject
{
    Q_OBJECT
public:
    // How long the system shows a message (it may choose otherwise).
    static constexpr int messageMs = 6000;

    // `widget`: any widget of the window it tells about.
    explicit DesktopNews(QWidget *widget, QObject *parent = nullptr);

    // Tells `message` when the user is not looking at the window; `more` opens the screen that tells more
    // once the window is forward again. True when it was told.
    bool tell(const QString &message, std::function<void()> more = {});

    // Made when first needed, never at start-up; none where the system has no tray.
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // Flashes the taskbar button; the system's own unless a test sets it.
    std::function<void(QWidget *)> flash;

    bool isLookedAt() const;

signals:
    void told(const QString &message);

private:
    void bringForward();

    QPointer<QWidget> m_window;
    QSystemTrayIcon *m_tray = nullptr;
    std::function<void()> m_more; // for the last message told
    QString m_lastTold;           // since the window was last looked at
};

} // namespace norva
