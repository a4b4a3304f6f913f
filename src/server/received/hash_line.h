// Hashing off the connections' thread: jobs run one after another, in the order they were added, on one
// thread of their own. Every upload's pieces go through the same line, so the pieces of one upload are hashed
// in order even when a newer PUT takes the upload over from an older one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace norva::server {

class HashLine
{
public:
    HashLine();
    ~HashLine(); // runs what was added, then ends its thread
    HashLine(const HashLine &) = delete;
    HashLine &operator=(const HashLine &) = delete;

    // Queues `job`; returns its ticket.
    std::uint64_t add(std::function<void()> job);
    // Returns once the job of `ticket`, and every job added before it, has run. Ticket 0 is always done.
    void waitFor(std::uint64_t ticket);

private:
    void run();

    std::mutex guard;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<std::function<void()>> jobs;
    std::uint64_t added = 0;
    std::uint64_t finished = 0;
    bool ending = false;
    std::thread worker;
};

} // namespace norva::server
