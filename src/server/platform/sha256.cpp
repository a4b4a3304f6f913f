/*
 * Computes SHA-256 over data given in pieces, through CNG on Windows and libcrypto elsewhere, and
 * writes bytes as padded base64. Each build keeps the system's handle in its own State behind the
 * header's pointer, so users of the class need neither library's headers. The constructor throws
 * when the hash cannot be set up; after it come the updates, in order, and then a single finish.
 */
#include "server/platform/sha256.h"

#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>
#ifndef BCRYPT_SUCCESS
#define BCRYPT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
#endif
#else
#include <openssl/evp.h>
#endif

namespace norva::server {

#ifdef _WIN32

struct Sha256::State
{
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// The system's SHA-256 provider, opened once for the life of the program (it is safe to share).
BCRYPT_ALG_HANDLE sha256Provider()
{
    // Initialised by the first caller, with others waiting for it. A failed open is remembered as
    // null too, so later constructors throw without trying again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE(nullptr);
        return opened;
    }();
    return provider;
}

} // namespace

Sha256::Sha256() : state(std::make_unique<State>())
{
    // Without a buffer of ours, the system keeps the hash's state itself.
    const BCRYPT_ALG_HANDLE provider = sha256Provider();
    if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &state->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    if (state->hash)
        BCryptDestroyHash(state->hash);
}

void Sha256::update(const void *data, std::size_t size)
{
    auto *bytes = static_cast<PUCHAR>(const_cast<void *>(data));
    while (size > 0) {
        // The system takes a 32-bit length, while `size` may be 64 bits wide. Pieces of at most 1
        // GiB fit: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG piece = static_cast<ULONG>(size > (1u << 30) ? (1u << 30) : size);
        BCryptHashData(state->hash, bytes, piece, 0);
        bytes += piece;
        size -= piece;
    }
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    std::array<std::uint8_t, 32> digest{};
    BCryptFinishHash(state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

#else

struct Sha256::State
{
    EVP_MD_CTX *context = nullptr;
};

Sha256::Sha256() : state(std::make_unique<State>())
{
    state->context = EVP_MD_CTX_new();
    if (!state->context || EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(state->context);
}

void Sha256::update(const void *data, std::size_t size)
{
    EVP_DigestUpdate(state->context, data, size);
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state->context, digest.data(), &length);
    return digest;
}

#endif

std::string base64(const std::uint8_t *data, std::size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each group of three bytes, a partial one included: a 32-byte digest
    // makes 11 groups, 44 characters.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // Bytes past the end count as zero, and '=' then stands for the characters they alone
        // would fill: the single byte 0xff gives "/w==".
        const std::uint32_t chunk = (std::uint32_t(data[i]) << 16) | (i + 1 < size ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                    (i + 2 < size ? data[i + 2] : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[chunk & 63] : '=';
    }
    return out;
}

} // namespace norva::server
