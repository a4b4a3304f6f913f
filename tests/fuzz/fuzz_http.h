// What both HTTP fuzz targets take from serveHttp's way of reading: Beast's read loops over a connection
// whose readSome(connection, parser) each target defines for its own kind of connection (found by argument-
// dependent lookup), and the small helpers around them.
#pragma once

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string_view>

namespace fuzz_http {

namespace http = boost::beast::http;
using boost::system::error_code;

// beast::http::read_header (eager off) and beast::http::read (eager on). Like Beast's own loop, this spins
// on a parser that stops progressing without an error; the server would hang the same way, and libFuzzer's
// -timeout reports it.
template <typename Connection, typename Parser>
error_code read(Connection &connection, Parser &parser, bool wholeMessage)
{
    parser.eager(wholeMessage);
    const auto done = [&] { return wholeMessage ? parser.is_done() : parser.is_header_done(); };
    error_code ec;
    while (!ec && !done())
        ec = readSome(connection, parser);
    return ec;
}

inline bool isParseError(const error_code &ec)
{
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

inline std::optional<std::string_view> headerValue(const http::request<http::string_body> &head, http::field field)
{
    const auto found = head.find(field);
    if (found == head.end())
        return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
}

} // namespace fuzz_http
