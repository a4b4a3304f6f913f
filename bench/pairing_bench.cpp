// What a wrong pairing token costs the server while many devices are guessing: the time of one check against
// a table of wrong guesses from N devices (48,000 by default), and the table's size afterwards. Prints figures;
// decides nothing.
#include "server/pairing/pairing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char **argv)
{
    using norva::server::Pairing;
    const int devices = argc > 1 ? std::atoi(argv[1]) : 48000;
    const auto folder = std::filesystem::temp_directory_path() / ("norva-pairing-bench-" + std::to_string(::getpid()));
    Pairing pairing(folder / "pairing-token");
    std::vector<std::string> addresses;
    for (int i = 0; i < devices; ++i)
        addresses.push_back("10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                            std::to_string(i % 256));
    const auto now = Pairing::Clock::now();
    // Every device guesses once to fill the table, then each guesses again: the second pass is what a guess
    // costs against a full table.
    for (const auto &address : addresses)
        pairing.check("wrong", address, now);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 5; ++round)
        for (const auto &address : addresses)
            pairing.check("wrong", address, now);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto paired = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i)
        pairing.check(pairing.token(), addresses[i % addresses.size()], now);
    const double pairedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - paired).count();
    std::printf("devices guessing: %d (table keeps at most %zu)\n", devices, Pairing::maxTracked);
    std::printf("wrong token: %.3f us a check (%d checks)\n", seconds * 1e6 / (5.0 * devices), 5 * devices);
    std::printf("the current token: %.3f us a check\n", pairedSeconds * 1e6 / 100000);
    std::filesystem::remove_all(folder);
    return 0;
}
