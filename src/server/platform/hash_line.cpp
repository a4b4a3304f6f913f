/*
 * Completion is judged by two counters under one mutex: add() numbers jobs from 1 and run() counts
 * those finished, so ticket 3 is done once the count reaches 3. waitFor() sleeps until then;
 * whenDone() leaves a callback for run() to call.
 */
#include "server/platform/hash_line.h"

namespace norva::server {

// `worker` must stay the last member declared: run() starts here and uses the others at once.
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

bool HashLine::whenDone(std::uint64_t ticket, std::function<void()> then)
{
    std::lock_guard lock(guard);
    // Tested under the lock run() counts under, so a job cannot finish unnoticed between this test
    // and the registration.
    if (finished >= ticket)
        return true;
    waiting.emplace_back(ticket, std::move(then));
    return false;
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
        if (waiting.empty())
            continue;
        // Collected first and called unlocked: a callback that calls add() or whenDone() would
        // otherwise deadlock on `guard`.
        std::vector<std::function<void()>> due;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->first <= finished) {
                due.push_back(std::move(it->second));
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        for (auto &then : due)
            then();
        lock.lock();
    }
}

} // namespace norva::server
