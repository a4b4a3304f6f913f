// SHA-256 from the system's own crypto: OpenSSL's libcrypto, or CNG (BCrypt) on Windows. Nothing of our own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace norva::server {

class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(const void *data, std::size_t size);
    // The digest of everything given so far; the hash cannot be fed after it.
    std::array<std::uint8_t, 32> finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

// Standard base64 (with padding), as the Upload-Digest header carries a digest.
std::string base64(const std::uint8_t *data, std::size_t size);

} // namespace norva::server
