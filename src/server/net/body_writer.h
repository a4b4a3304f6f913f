// Writing an answer on a connection, whatever its body: held in the answer, shared by many answers, a
// slice of a file on disk, or made as it goes out. Each kind is one alternative of AnswerBody; one writer
// takes any of them.
#pragma once

#include "server/net/http_types.h"
#include "server/net/server_options.h"
#include "server/net/transport.h"

#include <memory>
#include <string>
#include <variant>

namespace norva::server {

class MemoryBudget;

using Response = http::response<http::string_body>;

// What an answer's body is, as the writer sees it.
namespace body {
struct Held // in the answer (or none: a refusal, a HEAD answer)
{
};
struct Shared // kept ready and shared by many answers
{
    std::shared_ptr<const std::string> bytes;
};
struct File // a slice of a file, read from disk as it goes out
{
    const FileSlice *slice;
};
struct Made // made by a source as it goes out, of a length known in advance
{
    BodySource *source;
    std::uint64_t length;
};
} // namespace body
using AnswerBody = std::variant<body::Held, body::Shared, body::File, body::Made>;
// `headRequest`: a HEAD answer has no body, whatever the answer holds.
AnswerBody bodyOf(const HttpResponse &answer, bool headRequest);

// An answer whose body is held in it, as the transport writes it. `headRequest`: the answer to a HEAD
// request, a refusal as much as a success: its headers, the length its body would have, and no body.
Response makeResponse(const HttpResponse &answer, unsigned version, bool keepAlive, bool headRequest = false);
// True when it was written and the connection may go on.
net::awaitable<bool> writeResponse(beast::tcp_stream &stream, Milliseconds timeout, Response response);

// Writes `answer` with its body, whichever kind it is. A made body's buffer is taken from `budget` (a
// quarter stays for the relay); without room the answer becomes a 503. True when the connection may go on
// to its next request; a body that could not go out whole ends the connection, so that a short body never
// looks complete.
net::awaitable<bool> writeAnswer(beast::tcp_stream &stream, Milliseconds timeout, HttpResponse &answer,
                                 unsigned version, bool keepAlive, bool headRequest, MemoryBudget &budget);

// After an answer given without reading the request's body, the connection cannot be reused: stop sending,
// and let the peer finish so that it reads the answer rather than a reset.
net::awaitable<void> drainAndClose(beast::tcp_stream &stream);

// "Expect: 100-continue" is answered before the body is read. False when the connection failed.
net::awaitable<bool> sendContinue(beast::tcp_stream &stream, const HttpHead &head, Milliseconds timeout);

// The answer to a request whose chunk-size line or trailer is longer than the connection's buffer.
HttpResponse framingRefusal(std::size_t limit);

// Whether bytes read so far begin a HEAD request: what an answer given before the head could be parsed
// goes by.
bool beginsHeadRequest(const beast::flat_buffer &buffer);

} // namespace norva::server
