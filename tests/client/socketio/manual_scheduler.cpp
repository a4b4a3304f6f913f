/*
 * Keeps a virtual clock: schedule() files timers in a map sorted by due time and then id, and
 * advance() takes them from the front, setting the clock to each due time before running its
 * callback.
 */
#include "manual_scheduler.h"

#include <algorithm>

namespace norva::sio {

Scheduler::TimerId ManualScheduler::schedule(qint64 delayMs, QObject *context, std::function<void()> callback)
{
    const TimerId id = ++m_lastId;
    // A negative delay counts as 0, so the timer is due at the present time but still waits for
    // advance().
    const qint64 delay = std::max<qint64>(delayMs, 0);
    m_queue.emplace(std::pair{m_now + delay, id},
                    Entry{delay, context, context != nullptr, std::move(callback)});
    return id;
}

void ManualScheduler::cancel(TimerId id)
{
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->first.second == id) {
            m_queue.erase(it);
            return;
        }
    }
}

void ManualScheduler::advance(qint64 ms)
{
    const qint64 target = m_now + std::max<qint64>(ms, 0);
    while (!m_queue.empty() && m_queue.begin()->first.first <= target) {
        // Taken out of the map before it runs, so its callback can schedule or cancel timers
        // freely.
        auto node = m_queue.extract(m_queue.begin());
        m_now = node.key().first;
        Entry &entry = node.mapped();
        // A timer whose context has been destroyed is dropped without running.
        if (!entry.hasContext || entry.context) {
            entry.callback();
        }
    }
    m_now = target;
}

bool ManualScheduler::advanceToNext()
{
    if (m_queue.empty()) {
        return false;
    }
    advance(m_queue.begin()->first.first - m_now);
    return true;
}

QList<ManualScheduler::Pending> ManualScheduler::pending() const
{
    QList<Pending> result;
    for (const auto &[key, entry] : m_queue) {
        if (!entry.hasContext || entry.context) {
            result.append({key.second, key.first, entry.delay});
        }
    }
    return result;
}

double SequenceRandom::uniform()
{
    if (m_values.isEmpty()) {
        return 0.0;
    }
    const double value = m_values.at(m_next);
    m_next = (m_next + 1) % m_values.size();
    return value;
}

} // namespace norva::sio
