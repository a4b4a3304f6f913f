// Pairing: the secret a phone gets from the QR code on the PC, kept in a file of the user's configuration
// folder that only the user can read. A phone proves it is paired by presenting the token (a cookie, a
// bearer header, or the Socket.IO CONNECT payload); the PC itself, on loopback, needs none.
#pragma once

#include "server/platform/random.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <mutex>
#include <unordered_map>
#include <string>
#include <string_view>

namespace norva::server {

class Pairing
{
public:
    using Clock = std::chrono::steady_clock;

    // Reads the token from `file`, or makes one and writes it there (creating the folder).
    explicit Pairing(std::filesystem::path file);

    std::string token() const;
    // A new token, written to the file; every earlier one stops working.
    std::string reset();

    enum class Verdict
    {
        Paired,
        Missing,   // nothing presented
        Wrong,     // a token that is not the current one
        Throttled, // too many wrong tokens from this address lately
    };
    // Judges what `peer` presented. Wrong tokens are counted per device (an address, a /64 for IPv6); after
    // `maxFailures` within a minute the device's guesses and requests without a token are refused for a
    // minute. The current token is never refused: guessing cannot find it, and a web page the phone visits
    // could otherwise lock the phone out by making wrong guesses from its address.
    Verdict check(std::string_view presented, const std::string &peer, Clock::time_point now = Clock::now());
    // Whether `presented` is the current token; counts nothing.
    bool isCurrent(std::string_view presented) const;

    static constexpr int maxFailures = 10;
    // Devices whose failures are remembered; beyond it the one that failed least recently is forgotten.
    static constexpr std::size_t maxTracked = 4096;

private:
    void save() const;

    std::filesystem::path file;
    mutable std::mutex guard;
    std::string current;
    struct Failures
    {
        int count = 0;
        Clock::time_point windowStart;
        Clock::time_point blockedUntil;
        std::list<std::string>::iterator place; // in `recent`
    };
    std::unordered_map<std::string, Failures> failures;
    std::list<std::string> recent; // the devices of `failures`, the one that failed least recently first
};

// Compares in time that depends only on the lengths, so the answer does not tell how much was right.
bool sameSecret(std::string_view a, std::string_view b);


} // namespace norva::server
