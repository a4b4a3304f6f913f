// How a screen's state tells the user an outcome, without knowing how banners are drawn.
#pragma once

#include <QString>

#include <functional>

namespace norva {

class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void showSuccess(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;
    // As showSuccess; `gone` runs once the message no longer shows (at once where nothing stays on screen).
    virtual void showSuccessUntilGone(const QString &message, const std::function<void()> &gone)
    {
        showSuccess(message);
        gone();
    }
};

} // namespace norva
