// Exponential backoff between reconnection attempts, with the reference client's jitter.
#pragma once

#include <QtGlobal>

namespace norva::sio {

class RandomSource;

class Backoff
{
public:
    Backoff(qint64 minMs, qint64 maxMs, double jitter, double factor = 2.0);

    // The wait before the next attempt: minMs · factor^attempts moved up or down by a random amount of at
    // most jitter times itself, never above maxMs. Counts the attempt.
    qint64 duration(RandomSource &random);
    void reset() { m_attempts = 0; }
    int attempts() const { return m_attempts; }

private:
    qint64 m_min;
    qint64 m_max;
    double m_jitter;
    double m_factor;
    int m_attempts = 0;
};

} // namespace norva::sio
