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

#include "platform/services.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace norva {

class ConnectPhoneState : public QObject
{
    Q_OBJECT
public:
    // The power control as the user sees it: the round button with the power symbol under "Client Status".
    static QString serverOffMessage() { return tr("Sharing is off. Go back and press the power button under Client Status to turn sharing "
                       "on, then connect a phone."); }
    static QString loadingMessage() { return tr("Getting the pairing code…"); }
    // No answer within `answerLimitMs`: the user hears what to do instead of waiting for ever.
    static constexpr int answerLimitMs = 5000;
    static QString noAnswerMessage() { return tr("The PC's sharing does not answer. Go back, press the power button under Client Status "
                       "to turn sharing off, press it again to turn it on, then open this screen again."); }
    static QString noNetworkMessage() { return tr("This PC has no network address a phone can reach. Connect it to the same Wi-Fi "
                       "network as your phone."); }
    // Shown on Windows when no phone has reached the PC `noPhoneHintMs` after the code came.
    static QString noPhoneYetMessage() { return tr("No phone has reached this PC yet. Check that both are on the same Wi-Fi; if Windows calls "
                       "this network public, make it private or allow Norva Desktop in Windows Firewall."); }
    int noPhoneHintMs = 60000;
    bool hintsFirewall = platform::firewallMayKeepPhonesOut();
    bool showsNoPhoneHint = false;
    bool noPhoneTimerActive() const { return m_noPhone.isActive(); }
    static QString copiedMessage() { return tr("Address copied to the clipboard"); }

    // `activity`: the dashboard's watch over the phones; without one the state keeps its own.
    explicit ConnectPhoneState(PhoneActivity *activity = nullptr, QObject *parent = nullptr);

    QString baseUrl = QStringLiteral("http://127.0.0.1:8000");
    QStringList urls;           // one per address of the PC, the preferred one first
    QStringList adapters;       // the adapter of each of `urls` as the PC names it ("Wi-Fi"), or empty
    // How the choice names an address: "Wi-Fi · 192.168.1.23", or the address alone.
    QString addressName(int index) const;
    int chosen = 0;             // the index in `urls` the code shows
    QString problem;            // why there is no code; empty while there is one
    bool isLoading = true;      // no answer yet
    bool isConfirmingReset = false;
    bool isResetting = false;
    AppTextStyles textStyles;

    PhoneActivity *activity() const { return m_activity; }
    void setNotifier(std::shared_ptr<Notifier> notifier) { m_notifier = std::move(notifier); }
    // Where files from phones land, and what starts the file manager; the system's unless set.
    void setFolderServices(QString receivedFolder, std::shared_ptr<platform::ProcessLauncher> launcher)
    {
        m_receivedFolder = std::move(receivedFolder);
        m_launcher = std::move(launcher);
    }
    // Shows a received file in its folder in the desktop's file manager.
    QCoro::Task<> showInFolder(QString name);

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
    // A pairing request got no answer within answerLimitMs and was given up.
    void answerAbandoned();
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
    QTimer m_answerLimit; // from the first request until the first answer
    QTimer m_noPhone;     // from the first code shown until a phone reaches the PC
    void followPhones();
    bool m_noPhoneStarted = false;
    QString m_receivedFolder;
    std::shared_ptr<platform::ProcessLauncher> m_launcher;
    QString m_chosenHost; // the address the user chose, kept across new tokens
    bool m_fetching = false;
    bool m_closed = false;
    bool m_linkUp = false; // the phones' watch has its link to the server
    quint64 m_generation = 0; // a reset makes every answer asked for before it stale
};

} // namespace norva
