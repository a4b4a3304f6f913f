// The transfers under way (downloads to phones, uploads from them), as the PC's screen lists them.
#pragma once

#include "server/net/http_types.h"
#include "server/net/signal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norva::server {

// Transfers under way, for the PC's screen. Entries go away with the transfer that owns them.
class TransferBoard
{
public:
    std::shared_ptr<TransferProgress> add(std::string name, std::string direction, std::string peer,
                                          std::uint64_t size, std::uint64_t done = 0);
    std::vector<std::shared_ptr<TransferProgress>> current();
    // A transfer was added; on the thread that added it.
    Signal<> added;

private:
    std::mutex guard;
    std::vector<std::weak_ptr<TransferProgress>> entries;
};

} // namespace norva::server
