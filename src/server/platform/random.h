// Secrets and ids that nobody can guess, from the system's random source.
#pragma once

#include <string>
#include <string_view>

namespace norva::server {

// The URL-safe base64 alphabet.
inline constexpr std::string_view tokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// 32 random bytes, URL-safe base64 without padding.
std::string newToken();

} // namespace norva::server
