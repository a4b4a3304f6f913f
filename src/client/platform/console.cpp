#include "platform/console.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace norva::console {
namespace {

Sink &currentSink()
{
    static Sink sink;
    return sink;
}

// Writes the lines to stdout on a thread of its own, in the order given: a line of megabytes (a list of
// a hundred thousand files) must not hold up the UI thread, however slow the terminal. Whatever is queued
// is written before the process ends.
class Writer
{
public:
    Writer() : m_thread([this] { run(); }) {}
    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void write(QString line)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_lines.empty(); });
            if (m_lines.empty())
                return; // stopping, and all is written
            std::deque<QString> batch;
            batch.swap(m_lines);
            lock.unlock();
            for (const QString &text : batch) {
                const QByteArray line = text.toUtf8();
                std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
                std::fputc('\n', stdout);
            }
            std::fflush(stdout);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QString> m_lines;
    bool m_stopping = false;
    std::thread m_thread;
};

Writer &writer()
{
    static Writer instance;
    return instance;
}

} // namespace

void print(const QString &line)
{
    if (const Sink &sink = currentSink()) {
        sink(line);
        return;
    }
    writer().write(line);
}

void setSink(Sink sink)
{
    currentSink() = std::move(sink);
}

void reportUnhandled(const QString &description)
{
    print(QStringLiteral("Unhandled exception: ") + description);
}

void reportUnhandled(const std::exception &error)
{
    reportUnhandled(QString::fromUtf8(error.what()));
}

void reportUnhandledUnknown()
{
    print(QStringLiteral("Unhandled exception: unknown error"));
}

} // namespace norva::console
