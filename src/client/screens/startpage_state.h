// The start page's state: the network check behind its Start button.
#pragma once

#include "notifications/notifier.h"
#include "system/styles.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace norva {

using OnStart = std::function<void(int pageIndex)>;

class StartPageState : public QObject
{
    Q_OBJECT
public:
    static QString notOnNetworkMessage() { return tr("This PC is not on a Network "); }

    // Where the `ipconfig` report comes from; the platform's by default.
    using IpconfigSource = std::function<QCoro::Task<QString>()>;

    explicit StartPageState(IpconfigSource ipconfig = {}, QObject *parent = nullptr);

    AppTextStyles textStyles;

    // Where the failed check's banner goes.
    void setNotifier(std::shared_ptr<Notifier> notifier) { m_notifier = std::move(notifier); }

    // Runs `ipconfig` and decides from its output. Failures to run it pass to the caller.
    QCoro::Task<bool> isConnectedToNetwork();

    // The Start button: page 1 when the check passes, the error banner when it fails.
    QCoro::Task<> onStartPressed(OnStart onStart);

private:
    IpconfigSource m_ipconfig;
    std::shared_ptr<Notifier> m_notifier;
};

} // namespace norva
