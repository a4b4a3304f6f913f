// Time and chance for the link, behind small interfaces so tests can drive the reconnection backoff, the
// attempt time limit and the heartbeat without waiting.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QTimer;

namespace norva::sio {

// A monotonic clock plus one-shot timers, all on the event loop of the thread that uses it.
class Scheduler
{
public:
    using TimerId = quint64; // never 0, so 0 can mean "no timer"

    virtual ~Scheduler() = default;
    // Milliseconds on a monotonic clock with an arbitrary origin.
    virtual qint64 now() const = 0;
    // Runs callback once after delayMs (negative counts as 0), unless cancelled first or context has been
    // destroyed by then.
    virtual TimerId schedule(qint64 delayMs, QObject *context, std::function<void()> callback) = 0;
    // Cancelling an unknown, fired or already cancelled timer does nothing.
    virtual void cancel(TimerId id) = 0;
};

// Uniformly distributed numbers in [0, 1).
class RandomSource
{
public:
    virtual ~RandomSource() = default;
    virtual double uniform() = 0;
};

// Production scheduler: precise QTimers and QElapsedTimer.
class EventLoopScheduler final : public Scheduler
{
public:
    EventLoopScheduler();
    ~EventLoopScheduler() override;
    qint64 now() const override;
    TimerId schedule(qint64 delayMs, QObject *context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    QElapsedTimer m_clock;
    TimerId m_lastId = 0;
    QHash<TimerId, QPointer<QTimer>> m_timers;
};

// Production randomness: QRandomGenerator::global().
class SystemRandom final : public RandomSource
{
public:
    double uniform() override;
};

} // namespace norva::sio
