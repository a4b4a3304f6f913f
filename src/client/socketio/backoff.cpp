#include "socketio/backoff.h"

#include "socketio/scheduler.h"

#include <climits>
#include <cmath>

namespace norva::sio {

Backoff::Backoff(qint64 minMs, qint64 maxMs, double jitter, double factor)
    : m_min(std::max<qint64>(minMs, 0)), m_max(std::max<qint64>(maxMs, 0)),
      m_jitter(jitter > 0.0 && jitter <= 1.0 ? jitter : 0.0), m_factor(factor > 0.0 ? factor : 2.0)
{
}

qint64 Backoff::duration(RandomSource &random)
{
    double ms = double(m_min) * std::pow(m_factor, m_attempts);
    if (m_attempts < INT_MAX) {
        ++m_attempts;
    }
    // Once even the lowest jittered value exceeds the cap the answer is the cap; stopping here also keeps
    // the arithmetic away from infinities after very many attempts.
    if (!std::isfinite(ms) || ms * (1.0 - m_jitter) >= double(m_max)) {
        return m_max;
    }
    if (m_jitter > 0.0) {
        // One draw decides both the size and, through its first decimal's parity, the direction.
        const double rand = random.uniform();
        const double deviation = std::floor(rand * m_jitter * ms);
        ms = (qint64(std::floor(rand * 10)) & 1) == 0 ? ms - deviation : ms + deviation;
    }
    return std::min(qint64(ms), m_max);
}

} // namespace norva::sio
