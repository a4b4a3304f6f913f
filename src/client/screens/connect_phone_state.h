// The connect-a-phone screen's state: the address a phone opens to pair with this PC (its QR code's
// content), the choice among the PC's addresses, the pairing reset, and what the phones are doing.
#pragma once

#include "notifications/notifier.h"
#include "screens/phone_activity.h"
#include "system/styles.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace norva {

class ConnectPhoneState : public QObject
{
    Q_OBJECT
public:
    static constexpr int refreshPeriodMs = 1000;
    static inline const QString serverOffMessage =
        QStringLiteral("The companion server is not running. Turn it on from the dashboard to connect a phone.");
    static inline const QString noNetworkMessage =
        QStringLiteral("This PC has no network address a phone can reach. Connect it to the same Wi-Fi "
                       "network as your phone.");
    static inline const QString copiedMessage = QStringLiteral("Address copied to the clipboard");

    // `activity`: the dashboard's watch over the phones; without one the state keeps its own.
    explicit ConnectPhoneState(PhoneActivity *activity = nullptr, QObject *parent = nullptr);

    QString baseUrl = QStringLiteral("http://127.0.0.1:8000");
    QStringList urls;           // one per address of the PC, the preferred one first
    int chosen = 0;             // the index in `urls` the code shows
    QString problem;            // why there is no code; empty while there is one
    bool isLoading = true;      // no answer yet
    bool isConfirmingReset = false;
    bool isResetting = false;
    AppTextStyles textStyles;

    PhoneActivity *activity() const { return m_activity; }
    void setNotifier(std::shared_ptr<Notifier> notifier) { m_notifier = std::move(notifier); }
    void setClipboard(std::function<bool(const QString &)> clipboard) { m_clipboard = std::move(clipboard); }

    // What the code shows: the chosen address, or nothing while there is a problem.
    QString currentUrl() const;

    // The first fetch now, then one every second; the phones' activity is watched meanwhile.
    void start();
    QCoro::Task<> fetchPairing();
    void chooseAddress(int index);
    void copyAddress();
    // "Reset pairing" asks first; only the confirmation resets.
    void askReset();
    void cancelReset();
    QCoro::Task<> confirmReset();
    // The screen closes: no fetch starts any more, and answers still on their way change nothing.
    void close();

signals:
    void changed();
    void bottomMessageRequested(const QString &text);

private:
    // Takes a pairing answer (the routes answer alike), or the reason there is none.
    void takeAnswer(int status, const QByteArray &body, const QString &error);
    void showError(const QString &message);

    QPointer<PhoneActivity> m_activity;
    bool m_ownActivity = false;
    std::shared_ptr<Notifier> m_notifier;
    std::function<bool(const QString &)> m_clipboard;
    QTimer m_refresh;
    QString m_chosenHost; // the address the user chose, kept across new tokens
    bool m_fetching = false;
    bool m_closed = false;
    quint64 m_generation = 0; // a reset makes every answer asked for before it stale
};

} // namespace norva
