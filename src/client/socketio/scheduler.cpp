#include "socketio/scheduler.h"

#include <QRandomGenerator>
#include <QTimer>

#include <climits>

namespace norva::sio {

namespace {
// QTimer takes an int; a longer wait is as good as forever for a link.
int timerInterval(qint64 delayMs)
{
    return int(std::clamp<qint64>(delayMs, 0, INT_MAX));
}
} // namespace

EventLoopScheduler::EventLoopScheduler()
{
    m_clock.start();
}

EventLoopScheduler::~EventLoopScheduler()
{
    for (const QPointer<QTimer> &timer : std::as_const(m_timers)) {
        delete timer.data();
    }
}

qint64 EventLoopScheduler::now() const
{
    return m_clock.elapsed();
}

Scheduler::TimerId EventLoopScheduler::schedule(qint64 delayMs, QObject *context,
                                                std::function<void()> callback)
{
    const TimerId id = ++m_lastId;
    // Parenting the timer to the context ends it with the context.
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, callback = std::move(callback)] {
        m_timers.remove(id);
        timer->deleteLater();
        callback();
    });
    m_timers.insert(id, timer);
    timer->start(timerInterval(delayMs));
    return id;
}

void EventLoopScheduler::cancel(TimerId id)
{
    const QPointer<QTimer> timer = m_timers.take(id);
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
}

double SystemRandom::uniform()
{
    return QRandomGenerator::global()->generateDouble();
}

} // namespace norva::sio
