#include "server/platform/hash_line.h"

namespace norva::server {

HashLine::HashLine() : worker([this] { run(); }) {}

HashLine::~HashLine()
{
    {
        std::lock_guard lock(guard);
        ending = true;
    }
    work.notify_one();
    worker.join();
}

std::uint64_t HashLine::add(std::function<void()> job)
{
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(guard);
        jobs.push_back(std::move(job));
        ticket = ++added;
    }
    work.notify_one();
    return ticket;
}

void HashLine::waitFor(std::uint64_t ticket)
{
    std::unique_lock lock(guard);
    done.wait(lock, [&] { return finished >= ticket; });
}

void HashLine::run()
{
    std::unique_lock lock(guard);
    for (;;) {
        work.wait(lock, [&] { return ending || !jobs.empty(); });
        if (jobs.empty())
            return; // ending, and nothing left
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
        ++finished;
        done.notify_all();
    }
}

} // namespace norva::server
