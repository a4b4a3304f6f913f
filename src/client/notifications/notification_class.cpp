/*
 * Keeps at most one banner current across the whole process and lets screens report outcomes
 * through it. Each new banner first removes the one before, in whichever window that was, and the
 * shared pointer clears itself when a banner is deleted.
 */
#include "notifications/notification_class.h"

#include "logging.h"
#include "notifications/banner.h"

namespace norva {
namespace {

QPointer<Banner> &current()
{
    static QPointer<Banner> banner;
    return banner;
}

void show(Banner::Kind kind, const QString &message, QWidget *context)
{
    if (!context) {
        qCDebug(lcNotifications) << "no window for the banner" << message;
        return;
    }
    // Removal runs the old banner's phase listeners before the new banner exists.
    if (Banner *old = current())
        old->removeNow();
    auto *banner = new Banner(kind, message, context->window());
    current() = banner;
}

} // namespace

void Notifications::showErrorNotification(const QString &message, QWidget *context)
{
    show(Banner::Kind::Error, message, context);
}

void Notifications::showSuccessNotification(const QString &message, QWidget *context)
{
    show(Banner::Kind::Success, message, context);
}

Banner *Notifications::currentBanner()
{
    Banner *banner = current();
    // A removed banner lives on until the event loop deletes it, so the pointer alone does not
    // prove that it shows.
    return banner && banner->phase() != Banner::Phase::Removed ? banner : nullptr;
}

void BannerNotifier::showSuccess(const QString &message)
{
    Notifications().showSuccessNotification(message, m_context);
}

void BannerNotifier::showSuccessUntilGone(const QString &message, const std::function<void()> &gone)
{
    showSuccess(message);
    Banner *banner = Notifications::currentBanner();
    // With no window nothing new was shown, and an older banner may still be current; the text
    // tells them apart.
    if (!banner || banner->message() != message) {
        gone(); // no window to show it in
        return;
    }
    // Gone when it has left, or when a newer banner has taken its place at once.
    QObject::connect(banner, &Banner::phaseChanged, banner, [gone](Banner::Phase phase) {
        if (phase == Banner::Phase::Removed)
            gone();
    });
}

void BannerNotifier::showError(const QString &message)
{
    Notifications().showErrorNotification(message, m_context);
}

} // namespace norva
