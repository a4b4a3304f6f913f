// Banners at the top of the window: red for an error, teal for a success, one at a time.
#pragma once

#include <QString>

class QWidget;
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
