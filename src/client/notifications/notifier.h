// How a screen's state tells the user an outcome, without knowing how banners are drawn.
#pragma once

#include <QString>

namespace norva {

class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void showSuccess(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;
};

} // namespace norva
