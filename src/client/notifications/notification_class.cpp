#include "notification_class.h"

#include "banner.h"

#include <QPointer>
#include <QWidget>

namespace {

QPointer<Banner> &current()
{
    static QPointer<Banner> banner;
    return banner;
}

void show(Banner::Kind kind, const QString &message, QWidget *context)
{
    if (!context)
        return; // no window to show it in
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
    return banner && banner->phase() != Banner::Phase::Removed ? banner : nullptr;
}
