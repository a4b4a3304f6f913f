// Banners at the top of the window: red for an error, teal for a success, one at a time.
#pragma once

#include "notifications/notifier.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace norva {

class Banner;

class Notifications
{
public:
    // Both return at once; the banner then runs by itself. `context` names the window that shows it.
    void showErrorNotification(const QString &message, QWidget *context);
    void showSuccessNotification(const QString &message, QWidget *context);

    // The banner now shown, if any.
    static Banner *currentBanner();
};

// A screen's outcomes as banners over the screen's window.
class BannerNotifier : public Notifier
{
public:
    explicit BannerNotifier(QWidget *context) : m_context(context) {}
    void showSuccess(const QString &message) override;
    void showError(const QString &message) override;
    void showSuccessUntilGone(const QString &message, const std::function<void()> &gone) override;

private:
    QPointer<QWidget> m_context;
};

} // namespace norva
