// The HTTP exchange as the route handlers see it, free of the transport library.
#pragma once

#include "protocol/http_api.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::server {

class SourceFile;

struct HttpRequest
{
    std::string method;      // e.g. "GET"
    std::string path;        // the target without its query
    std::string query;       // after '?', empty when none
    // Every header, names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType; // as sent, empty when absent
    std::string body;
    std::string peer; // the remote address, e.g. "127.0.0.1" or "::1"
    // Stops what the request waits for (its body's next bytes), so that it ends with its answer at once; on
    // the server's thread, while the request lasts. Unset where there is nothing to stop.
    std::function<void()> interrupt;

    // The value of a header (name in lower case), empty when absent.
    std::string_view header(std::string_view name) const
    {
        for (const auto &[key, value] : headers)
            if (key == name)
                return value;
        return {};
    }
};

// One transfer to or from a phone, as the PC's screen shows it.
struct TransferProgress
{
    std::string name;
    std::string direction; // "download" (to the phone) or "upload" (from it)
    std::string peer;
    std::uint64_t size = 0;
    std::atomic<std::uint64_t> done{0};
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// A body sent from a file on disk, streamed in pieces: [offset, offset + length).
struct FileSlice
{
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A body made as it is sent, of a length known in advance.
class BodySource
{
public:
    virtual ~BodySource() = default;
    // Where to read the next bytes into: a source that keeps its own buffers works on the bytes it gives
    // there after they are handed out (it checksums them meanwhile); valid until the next call. Nothing: the
    // reader's own buffer.
    virtual std::span<char> piece() { return {}; }
    // Up to `capacity` next bytes into `out`, their count in `produced` (0 at the end). False when the body
    // cannot be finished as announced: the connection must then end, so a short body never looks complete.
    virtual bool read(char *out, std::size_t capacity, std::size_t &produced) = 0;

    // A source partly made of files' bytes can let the writer send those straight from the file to the
    // socket, where the system can (SourceFile::sendsDirectly). The writer says so once, before the first
    // read(); a source that agrees then offers its file bytes as runs, asked before each read().
    virtual bool takeFileRuns() { return false; }
    struct FileRun
    {
        std::shared_ptr<const SourceFile> file;
        std::uint64_t offset = 0;
        std::uint64_t length = 0; // at least 1
    };
    // The bytes to send from a file next; nothing: read() the next bytes.
    virtual std::optional<FileRun> fileRun() { return std::nullopt; }
    // The first `bytes` of the run given last went out. False: the body cannot be finished as announced.
    virtual bool sentFromFile(std::uint64_t /*bytes*/) { return false; }
    // Whether the next read() or fileRun() goes on without waiting for another thread's work. When not,
    // `wake` is called, from that thread, once it does (never after the source is gone).
    virtual bool ready(std::function<void()> /*wake*/) { return true; }
};

struct HttpResponse
{
    int status = 200;
    std::string body;
    // Used instead of `body` when set: a body kept ready and shared by many answers.
    std::shared_ptr<const std::string> sharedBody;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Used instead of `body` when set.
    std::optional<FileSlice> file;
    // Used instead of `body` when set: `streamLength` bytes made by the source as they go out.
    std::shared_ptr<BodySource> stream;
    std::uint64_t streamLength = 0;
    // HEAD: the headers of the answer, with the length its body would have, and no body.
    bool headOnly = false;
    // Counts the bytes of a file body as they go out.
    std::shared_ptr<TransferProgress> progress;
};

// A request target split at its '?': the path, and the query (empty when none).
struct Target
{
    std::string path;
    std::string_view query;
};
inline Target splitTarget(std::string_view target)
{
    const auto question = target.find('?');
    return {std::string(target.substr(0, question)),
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1)};
}

// {"error": message} with the given status.
HttpResponse jsonError(int status, const std::string &message);

// ASCII letters in lower case, and a comparison that ignores their case: for names on the wire (header
// fields, media types, digest names) and file extensions, never a locale's idea of case.
std::string asciiLower(std::string text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The value of `key` in an URL query ("a=1&b=2"), percent-decoded; nothing when absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

// The cookie that carries a phone's pairing token.
using protocol::api::tokenCookie;
// The pairing token a request presents: the token cookie, else "Authorization: Bearer ...".
std::string presentedToken(std::string_view cookieHeader, std::string_view authorizationHeader);

} // namespace norva::server
