/*
 * Reads small pieces of a request's text: names compared without regard to case, a value picked
 * from a query string, and the pairing token taken from a cookie or an Authorization header.
 * Nothing is kept between calls, so they may come in any order.
 */
#include "server/net/http_types.h"

#include "protocol/json_scan.h"

#include <algorithm>

namespace norva::server {

namespace {

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string asciiLower(std::string text)
{
    for (char &c : text)
        c = lowered(c);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

namespace {

using protocol::json::hexValue;

std::string percentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign counts only with two hex digits after it: "%41" gives 4 * 16 + 1 = 65,
        // 'A', while "%4" and "%zz" stay as written.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::optional<std::string> queryValue(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        // Splitting before decoding keeps an encoded "%26" or "%3D" inside its value. The first
        // matching key wins, and a key without '=' gives an empty string, not nullopt.
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (percentDecode(pair.substr(0, eq)) == key)
            return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string presentedToken(std::string_view cookies, std::string_view authorization)
{
    // Cookie: a=1; norva_token=...; b=2
    const std::string_view name = tokenCookie;
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string_view::npos)
            end = cookies.size();
        std::string_view pair = cookies.substr(at, end - at);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        // The '=' must follow at once, or a longer name with the same beginning would match.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        at = end + 1;
    }
    constexpr std::string_view bearer = "Bearer ";
    if (authorization.size() > bearer.size() && authorization.substr(0, bearer.size()) == bearer)
        return std::string(authorization.substr(bearer.size()));
    return {};
}

} // namespace norva::server
