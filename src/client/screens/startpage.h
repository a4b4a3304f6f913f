// The welcome page: logo, title, taglines, a picture, and Start behind a network check.
#pragma once

#include "system/styles.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>

using OnStart = std::function<void(int pageIndex)>;

class StartPageState : public QObject
{
    Q_OBJECT
public:
    // Where the `ipconfig` report comes from; the platform's by default.
    using IpconfigSource = std::function<QCoro::Task<QString>()>;

    explicit StartPageState(IpconfigSource ipconfig = {}, QObject *parent = nullptr);

    AppTextStyles textStyles;

    // Runs `ipconfig` and decides from its output. Failures to run it pass to the caller.
    QCoro::Task<bool> isConnectedToNetwork();

    // The Start button: page 1 when the check passes, the error banner over `context` when it fails.
    QCoro::Task<> onStartPressed(OnStart onStart, QPointer<QWidget> context);

signals:
    void changed();

private:
    IpconfigSource m_ipconfig;
};

class StartPage : public QWidget
{
    Q_OBJECT
public:
    static inline const QString notOnNetworkMessage = QStringLiteral("This PC is not on a Network ");

    explicit StartPage(OnStart onStart, StartPageState *state = nullptr, QWidget *parent = nullptr);

    // The host hands over a new callback whenever it lays itself out again.
    void setOnStart(OnStart onStart) { m_onStart = std::move(onStart); }
    StartPageState *state() const { return m_state; }
    QWidget *startButton() const { return m_startButton; }

private:
    void build();

    OnStart m_onStart;
    StartPageState *m_state;
    QWidget *m_startButton = nullptr;
};
