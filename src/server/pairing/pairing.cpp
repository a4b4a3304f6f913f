#include "server/pairing/pairing.h"

#include "server/platform/system.h"

#include "server/net/access_rule.h"
#include "server/platform/files.h"
#include "server/platform/random.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>


namespace norva::server {

namespace fs = std::filesystem;

namespace {

// What newToken() makes: 43 characters of the alphabet, the last of which carries only the final four bits
// of the 32 bytes (its low two bits are zero).
bool isToken(std::string_view text)
{
    return text.size() == 43 && text.find_first_not_of(tokenAlphabet) == std::string_view::npos &&
           tokenAlphabet.find(text.back()) % 4 == 0;
}

std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

} // namespace

bool sameSecret(std::string_view a, std::string_view b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const char x = i < a.size() ? a[i] : 0;
        const char y = i < b.size() ? b[i] : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

Pairing::Pairing(fs::path file) : file(std::move(file))
{
    // A token file of an earlier start is kept only as save() writes it: the token and a line end, readable
    // by the user alone. One that others could read may have been read; a damaged one is no token.
    std::string why;
    if (std::ifstream in{this->file, std::ios::binary}) {
        std::string stored(64, '\0'); // more than a token and its line end: no token either
        in.read(stored.data(), static_cast<std::streamsize>(stored.size()));
        stored.resize(static_cast<std::size_t>(in.gcount()));
        if (stored.ends_with('\n'))
            stored.pop_back();
        if (const auto mode = openToOthers(this->file))
            why = "was open to other users (mode " + octal(*mode) + ")";
        else if (!isToken(stored))
            why = "did not hold a valid token";
        else {
            current = stored;
            return;
        }
    }
    current = newToken();
    save();
    if (!why.empty())
        std::cerr << "server: the pairing token file " << utf8Of(this->file) << " " << why
                  << "; a new token was made" << std::endl;
}

void Pairing::save() const
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path temporary = file.string() + ".new";
    writePrivateFile(temporary, current + "\n");
    fs::rename(temporary, file);
}

std::string Pairing::token() const
{
    std::lock_guard lock(guard);
    return current;
}

std::string Pairing::reset()
{
    std::lock_guard lock(guard);
    // The running token changes only once the new one is safely on disk.
    const std::string previous = current;
    current = newToken();
    try {
        save();
    } catch (...) {
        current = previous;
        throw;
    }
    failures.clear();
    recent.clear();
    return current;
}

bool Pairing::isCurrent(std::string_view presented) const
{
    std::lock_guard lock(guard);
    return sameSecret(presented, current);
}

Pairing::Verdict Pairing::check(std::string_view presented, const std::string &peer, Clock::time_point now)
{
    std::lock_guard lock(guard);
    if (!presented.empty() && sameSecret(presented, current))
        return Verdict::Paired;
    const std::string device = deviceKey(peer);
    auto found = failures.find(device);
    if (found != failures.end() && now < found->second.blockedUntil)
        return Verdict::Throttled;
    if (presented.empty())
        return Verdict::Missing;
    // Each wrong token costs the same whatever the table holds: one lookup, and the device moves to the
    // end of the order in which devices are forgotten.
    if (found == failures.end()) {
        if (failures.size() >= maxTracked) {
            failures.erase(recent.front());
            recent.pop_front();
        }
        recent.push_back(device);
        found = failures.emplace(device, Failures{0, now, {}, std::prev(recent.end())}).first;
    } else {
        recent.splice(recent.end(), recent, found->second.place);
    }
    Failures &record = found->second;
    if (now - record.windowStart > std::chrono::minutes(1)) {
        record.windowStart = now;
        record.count = 0;
    }
    if (++record.count >= maxFailures) {
        record.blockedUntil = now + std::chrono::minutes(1);
        record.count = 0;
    }
    return Verdict::Wrong;
}

} // namespace norva::server
