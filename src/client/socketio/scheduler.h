// Time and chance for the link, behind small interfaces so tests can drive the reconnection backoff, the
// attempt time limit and the heartbeat without waiting.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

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

// A clock that only moves when told to. Timers fire from advance(), in the order of their due time (ties in
// the order scheduled), each with now() set to its due time; timers scheduled by a callback fire within the
// same advance() when they fall due inside it.
class ManualScheduler final : public Scheduler
{
public:
    struct Pending
    {
        TimerId id;
        qint64 due;   // absolute time on this clock
        qint64 delay; // as requested
    };

    qint64 now() const override { return m_now; }
    TimerId schedule(qint64 delayMs, QObject *context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Moves the clock forward by ms, firing what falls due on the way.
    void advance(qint64 ms);
    // Moves the clock to the earliest pending timer and fires it (and anything else due then). False when
    // nothing is pending.
    bool advanceToNext();
    // Pending timers ordered by due time.
    QList<Pending> pending() const;

private:
    struct Entry
    {
        qint64 delay;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> callback;
    };
    qint64 m_now = 0;
    TimerId m_lastId = 0;
    std::map<std::pair<qint64, TimerId>, Entry> m_queue; // (due, id) → entry
};

// Returns the given values in turn, starting over after the last one.
class SequenceRandom final : public RandomSource
{
public:
    explicit SequenceRandom(QList<double> values) : m_values(std::move(values)) {}
    double uniform() override;

private:
    QList<double> m_values;
    qsizetype m_next = 0;
};

} // namespace norva::sio
