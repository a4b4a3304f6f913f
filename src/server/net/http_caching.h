// Revalidation and compression of answers: ETags against If-None-Match, and gzip where Accept-Encoding
// takes it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace norva::server {

// Whether an If-None-Match header names one of `tags` (or "*"): the client already holds that version.
bool holdsAnyTag(std::string_view ifNoneMatch, std::initializer_list<std::string_view> tags);

// Whether an Accept-Encoding header allows gzip.
bool acceptsGzip(std::string_view acceptEncoding);

// The tag of the gzip copy of the answer tagged `etag`: a strong ETag names one exact sequence of bytes.
std::string gzipTag(std::string_view etag);

// `bytes` as one gzip member, made at once; nothing when zlib fails. For answers that are made per
// request and bounded in size (the list of offered files), not for streamed ones.
std::optional<std::string> gzipped(std::string_view bytes);

// Answers shorter than this gain nothing from compression.
inline constexpr std::size_t minimumGzipped = 1024;

} // namespace norva::server
