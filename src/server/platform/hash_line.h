// Hashing off the connections' thread: jobs run one after another, in the order they were added, on one
// thread of their own. What one line is given is hashed in that order: every upload's pieces go through the
// received files' line (so one upload's pieces stay in order when a newer PUT takes it over from an older
// one), every archive's CRC-32s through the offered files' line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
    // Without waiting: true when that job has run; else false, and `then` is called on the line's thread
    // once it has (so that a thread with other work can wait for it without blocking).
    bool whenDone(std::uint64_t ticket, std::function<void()> then);

private:
    void run();

    std::mutex guard;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<std::function<void()>> jobs;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiting; // whenDone()'s, by ticket
    std::uint64_t added = 0;
    std::uint64_t finished = 0;
    bool ending = false;
    std::thread worker;
};

} // namespace norva::server
