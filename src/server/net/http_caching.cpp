/*
 * Decides from request headers whether a client already holds an answer and whether it takes gzip,
 * and makes the compressed copy and its separate tag. Both header checks walk their list through
 * one splitter, which hands out trimmed views into the caller's text rather than copies. Nothing
 * is kept between calls.
 */
#include "server/net/http_caching.h"

#include "server/net/http_types.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <zlib.h>

namespace norva::server {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}


// Calls `each` with every element of a comma-separated header list, trimmed.
template <typename Each>
void forEachListed(std::string_view list, Each each)
{
    // An empty list calls nothing; "a,,b" passes an empty element in the middle, and "a," ends
    // after the a.
    while (!list.empty()) {
        const auto comma = list.find(',');
        each(trimmed(list.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

} // namespace

std::string gzipTag(std::string_view etag)
{
    // The tag must end in its closing quote, which is cut off here and put back after the suffix:
    // "abc" becomes "abc-gz", quotes included.
    std::string tag(etag.substr(0, etag.size() - 1));
    return tag + "-gz\"";
}

std::optional<std::string> gzipped(std::string_view bytes)
{
    z_stream stream{};
    // 15 bits of window plus 16: a gzip wrapper rather than zlib's own. Level 6 is zlib's usual balance.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // Room for the worst case, so that one deflate call with Z_FINISH can complete the stream
    // without a loop.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    return out;
}

bool holdsAnyTag(std::string_view ifNoneMatch, std::initializer_list<std::string_view> tags)
{
    bool held = false;
    forEachListed(ifNoneMatch, [&](std::string_view tag) {
        if (tag.starts_with("W/"))
            tag.remove_prefix(2); // If-None-Match compares weakly
        held = held || tag == "*" || std::find(tags.begin(), tags.end(), tag) != tags.end();
    });
    return held;
}

bool acceptsGzip(std::string_view acceptEncoding)
{
    // An explicit gzip entry decides wherever it stands; "*" only speaks for gzip when there is none.
    std::optional<bool> named;
    bool anyAccepted = false;
    forEachListed(acceptEncoding, [&](std::string_view coding) {
        const auto semicolon = coding.find(';');
        const std::string_view name = trimmed(coding.substr(0, semicolon));
        if (!equalsIgnoringCase(name, "gzip") && name != "*")
            return;
        double quality = 1;
        if (semicolon != std::string_view::npos) {
            // The copy gives strtod the terminating null a view lacks. Text that is no number
            // reads as 0, so "q=x" refuses the coding.
            std::string_view parameter = trimmed(coding.substr(semicolon + 1));
            if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=')
                quality = std::strtod(std::string(parameter.substr(2)).c_str(), nullptr);
        }
        if (equalsIgnoringCase(name, "gzip"))
            named = quality > 0;
        else
            anyAccepted = quality > 0;
    });
    // "gzip;q=0, *" gives false, "*;q=0.5" alone gives true, and an empty header gives false.
    return named.value_or(anyAccepted);
}

} // namespace norva::server
