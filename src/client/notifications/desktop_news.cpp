#include "notifications/desktop_news.h"

#include "shell/picture.h"
#include "system/styles.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>

namespace norva {

DesktopNews::DesktopNews(QWidget *window, QObject *parent)
    : QObject(parent), flash([](QWidget *w) { QApplication::alert(w); }), m_window(window)
{
}

bool DesktopNews::isLookedAt() const
{
    const QWidget *window = m_window ? m_window->window() : nullptr;
    return window && window->isVisible() && !window->isMinimized() && window->isActiveWindow();
}

bool DesktopNews::tell(const QString &message, std::function<void()> more)
{
    if (!m_window || isLookedAt())
        return false;
    if (flash)
        flash(m_window->window());
    m_more = std::move(more);
    if (!m_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        const QImage logo = Picture::tinted(Picture::load(QStringLiteral(":/assets/images/logos/logo.png")),
                                            QColor::fromRgba(styles::mainColor));
        m_tray->setIcon(QIcon(QPixmap::fromImage(logo)));
        m_tray->setToolTip(QStringLiteral("Norva Desktop Client"));
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, &DesktopNews::bringForward);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                bringForward();
        });
        m_tray->show();
    }
    if (m_tray)
        m_tray->showMessage(QStringLiteral("Norva Desktop Client"), message, m_tray->icon(), messageMs);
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
    if (const auto more = std::exchange(m_more, {}))
        more();
}

} // namespace norva
