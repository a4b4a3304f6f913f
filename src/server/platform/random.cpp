/*
 * Draws 32 bytes from std::random_device, four per call, and spells them in the URL-safe alphabet,
 * six bits to a character.
 */
#include "server/platform/random.h"

#include <array>
#include <cstdint>
#include <random>

namespace norva::server {

std::string newToken()
{
    std::random_device device;
    std::array<unsigned char, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(device());
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
    }
    std::string token;
    std::uint32_t bits = 0;
    int held = 0;
    for (const unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            token += tokenAlphabet[(bits >> (held - 6)) & 63];
            held -= 6;
        }
    }
    // 256 bits fill 42 characters and leave 4 bits, shifted up by 2 to make the last one: 43 in
    // all.
    if (held > 0)
        token += tokenAlphabet[(bits << (6 - held)) & 63];
    return token;
}

} // namespace norva::server
