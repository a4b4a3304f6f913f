// Time and chance the tests control: a clock that moves only when told to, and a fixed sequence of
// "random" numbers, for the link's reconnection backoff, attempt time limits and heartbeat.
#pragma once

#include "socketio/scheduler.h"

#include <QList>
#include <QPointer>

#include <map>

namespace norva::sio {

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
