/*
 * Lists running transfers through weak pointers: the pointer add() returns keeps an entry alive,
 * and current() skips those whose transfer has let go.
 */
#include "server/net/transfer_board.h"

namespace norva::server {

std::shared_ptr<TransferProgress> TransferBoard::add(std::string name, std::string direction, std::string peer,
                                                     std::uint64_t size, std::uint64_t done)
{
    auto entry = std::make_shared<TransferProgress>();
    entry->name = std::move(name);
    entry->direction = std::move(direction);
    entry->peer = std::move(peer);
    entry->size = size;
    entry->done = done;
    {
        std::lock_guard lock(guard);
        std::erase_if(entries, [](const auto &weak) { return weak.expired(); });
        entries.push_back(entry);
    }
    // Raised after the lock's block has ended, so a receiver may call current() on this same
    // thread; under the non-recursive mutex it would deadlock.
    added();
    return entry;
}

std::vector<std::shared_ptr<TransferProgress>> TransferBoard::current()
{
    std::lock_guard lock(guard);
    std::vector<std::shared_ptr<TransferProgress>> alive;
    for (const auto &weak : entries)
        if (auto entry = weak.lock())
            alive.push_back(std::move(entry));
    return alive;
}

} // namespace norva::server
