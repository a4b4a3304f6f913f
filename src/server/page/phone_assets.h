// The phone page's files (src/server/phone/), compiled into the server by cmake/embed_phone_assets.cmake.
#pragma once

#include <span>
#include <string_view>

namespace norva::server {

struct PhoneAsset
{
    std::string_view path;        // "/app.js": the file's place under the page's folder
    std::string_view contentType;
    std::string_view etag;        // quoted, from the bytes' SHA-256: a new build gives a new tag
    std::string_view bytes;
    std::string_view gzipped;     // empty when compression would not help
};

std::span<const PhoneAsset> phoneAssets();

} // namespace norva::server
