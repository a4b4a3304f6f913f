/*
 * Writes debug lines to standard error under a mutex, one at a time, and only when the environment
 * asked for them; the callback builds the text, so a silent log formats nothing.
 */
#include "server/net/developer_log.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string_view>

namespace norva::server {

bool developerLogOn()
{
    // Read once, at the first call; later changes to the environment go unnoticed.
    static const bool on = [] {
        const char *value = std::getenv("NORVA_SERVER_LOG");
        return value && std::string_view(value) == "debug";
    }();
    return on;
}

void developerLog(const std::function<void(std::ostream &)> &line)
{
    if (!developerLogOn())
        return;
    static std::mutex writing; // workers log too
    const std::lock_guard lock(writing);
    std::cerr << "server (debug): ";
    line(std::cerr);
    std::cerr << std::endl;
}

} // namespace norva::server
