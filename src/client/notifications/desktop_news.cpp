/*
 * Tells the user of events through the taskbar and a tray message while the window is not being
 * looked at. tell() drops news for a window in view and repeats of the last message, then flashes,
 * keeps the follow-up action and shows the message; a click leads to bringForward(), which raises
 * the window and runs that action. Focusing the window clears the remembered message, so the same
 * words can be told again.
 */
#include "notifications/desktop_news.h"

#include "shell/picture.h"
#include "system/styles.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

namespace norva {

namespace {

// The logo, in the accent, centred on a square: trays and toasts show square icons.
QIcon squareLogo()
{
    const QImage logo = Picture::tinted(Picture::load(QStringLiteral(":/assets/images/logos/logo.png")),
                                        QColor::fromRgba(styles::mainColor));
    QIcon icon;
    for (const int side : {16, 32, 64}) {
        QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        const QImage scaled = logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&square);
        // A logo of 200 by 100 scaled for side 32 becomes 32 by 16 and is drawn at (0, 8).
        painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(square));
    }
    return icon;
}

} // namespace

DesktopNews::DesktopNews(QWidget *window, QObject *parent)
    : QObject(parent), flash([](QWidget *w) { QApplication::alert(w); }), m_window(window)
{
    // Looked at again: the next news is news, even the same words.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
        // Focus leaving the application arrives as a null window and must not count as a look.
        if (focused && m_window && focused == m_window->window()->windowHandle())
            m_lastTold.clear();
    });
}

bool DesktopNews::isLookedAt() const
{
    const QWidget *window = m_window ? m_window->window() : nullptr;
    return window && window->isVisible() && !window->isMinimized() && window->isActiveWindow();
}

bool DesktopNews::tell(const QString &message, std::function<void()> more)
{
    if (!m_window || isLookedAt()) {
        m_lastTold.clear();
        return false;
    }
    // The same news again before the user has looked (a phone's text changes with every few keystrokes):
    // told once, until the window has been looked at.
    if (message == m_lastTold)
        return false;
    m_lastTold = message;
    if (flash)
        flash(m_window->window());
    // Replaces the previous action even when empty, so a click acts only for the latest message.
    m_more = std::move(more);
    // Without a tray the news still flashes and counts as told; the next news tries for a tray
    // again.
    if (!m_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setIcon(squareLogo());
        m_tray->setToolTip(tr("Norva Desktop Client"));
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, &DesktopNews::bringForward);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                bringForward();
        });
        m_tray->show();
    }
    if (m_tray)
        m_tray->showMessage(tr("Norva Desktop Client"), message, m_tray->icon(), messageMs);
    emit told(message);
    return true;
}

void DesktopNews::bringForward()
{
    if (!m_window)
        return;
    QWidget *window = m_window->window();
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    m_lastTold.clear();
    // Emptied before it runs, so a second click does not repeat it and the action may itself lead
    // to new news.
    if (const auto more = std::exchange(m_more, {}))
        more();
}

} // namespace norva
