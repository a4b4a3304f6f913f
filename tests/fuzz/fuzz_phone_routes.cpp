// libFuzzer target for the server's phone routes, through the server's own HTTP session: pairing (the page's
// /?k= link, the norva_token cookie, the bearer header), the PC's name, the list of offered files with its
// ETag, ranged downloads (GET and HEAD, Range and If-Range) of a few small files registered from a scratch
// folder, and uploads (create, PUT streamed through the route's sink piece by piece, status, cancel), next
// to the PC's own routes. Each connection of the input is a loopback TCP connection in this process, served
// by serveHttp as the listener hands it over, with the peer address the input picks (fuzz_session.h): the
// parser with the server's limits, the Host and Origin guard, the admission, the Socket.IO hand-over, the
// held and streamed bodies, the workers' hand-offs and the answers' writers are the server's own. The checks
// look at two places: each route's answer as its handler or sink gives it (the routes table is the one
// main.cpp wires, each route wrapped to be watched), and every answer as the peer reads it off the wire.
//
// The input is one or more connections:
//
//     input      := connection ("\n@@" connection)*
//     connection := peer delivery bytes
//
// `peer` picks the remote address: 'L' 127.0.0.1, '6' ::1 (the PC itself), 'P' 10.77.0.2, 'Q' 10.77.0.3,
// 'V' fd00::2 (phones on the LAN); any other byte picks one by its value. `delivery` says how many bytes the
// peer sends at a time (the server reads each piece before the next comes): '1'..'9' 1, 2, 3, 7, 16, 64, 256,
// 1024, 4096 bytes, anything else all that is left. The bytes are what the peer sends on that connection,
// pipelined requests included.
//
// Just before the first byte of each request is sent (once the server has answered what came before), these
// stand-ins in its head (up to the first empty line) are replaced:
// @TOKEN@ the pairing token in force, @F0@ .. @F6@ the ids of the registered scratch files, @U0@ and @U1@
// the ids of the newest and the one before newest upload of this input, @OFF@ the bytes the newest upload's
// partial file holds, @LTAG@ the ETag of the last list answer.
//
// Every input starts from a fresh registry, pairing (a token file this target writes), received folder and
// routes table, so that a finding reproduces from its input alone.
//
// What must hold:
//  - every answer the peer reads has a status some route gives (never 500), valid header fields, and is one
//    complete message: no body for HEAD, 204 or 304, a download exactly its slice of its file; JSON
//    wherever the route answers JSON (all but the page and its files); the session never ends by an
//    exception and never hangs;
//  - a phone that does not present the token in force gets nothing but refusals from the paired routes and
//    the page, is paired by "/?k=" only with the token, never gets a 2xx from the PC client's routes, and
//    never sees the token unless it sent it;
//  - the list is the registered regular files; a download is the registered file of its id, whole or the
//    slice its Range asks for (with If-Range naming this version);
//  - an upload holds exactly the bytes its PUTs' sinks accepted, never more than its size; a finished one
//    is a file of the received folder with those bytes; a cancelled or finished one is open to nobody; a 507
//    comes only for a new upload that would not fit in the free space;
//  - nothing outside the received folder (and its partial files' folder) is created, changed or removed,
//    but the token file by a pairing reset.
#include <utility> // must precede asio's awaitable with Boost 1.74

#include "server/net/engine_handshake.h"
#include "server/offered/file_registry.h"
#include "server/pairing/pairing.h"
#include "server/net/http_caching.h"
#include "server/page/phone_page.h"
#include "server/wiring.h"
#include "server/net/request_guard.h"
#include "server/net/routes.h"
#include "server/net/server_options.h"
#include "server/net/socketio_hub.h"
#include "server/offered/offered_files.h"
#include "server/platform/system.h"
#include "server/received/received_files.h"
#include "../server/fixture/registry_paths.h"

#include "fuzz_invariant.h"
#include "fuzz_session.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Boost's assertions in this file (Beast's parser) come here (BOOST_ENABLE_ASSERT_HANDLER, set by
// CMakeLists.txt). Beast 1.74 asserts that a final chunk's header seen again holds at least five bytes, but
// a peer that sends "0\r\n" and then "\r" alone gives it four: the parser's code after the assertion
// handles that (it asks for more), and later Beast releases relaxed the assertion. That one is let through;
// every other failed assertion ends the run as a crash.
namespace boost {

void assertion_failed(char const *expr, char const *function, char const *file, long line)
{
    if (std::string_view(expr) == "n >= 5" &&
        std::string_view(function).find("parse_chunk_header") != std::string_view::npos)
        return;
    std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s\n", file, line, function, expr);
    std::abort();
}

void assertion_failed_msg(char const *expr, char const *message, char const *function, char const *file,
                          long line)
{
    std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s (%s)\n", file, line, function, expr, message);
    std::abort();
}

} // namespace boost

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using namespace norva::server;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------------------
// The scratch folder, made once per process: the offered files, the received folder and the configuration
// folder with the pairing token.

// A token of the shape Pairing makes (43 characters of URL-safe base64), known in advance.
constexpr std::string_view fixedToken = "fuzzPairingTokenFuzzPairingTokenFuzzPairing";

// The offered files, dated 2021-01-01 00:00:00 UTC plus their index in seconds so that their ETags and
// Last-Modified dates are the same on every run: "1000-1609459200000" and "Fri, 01 Jan 2021 00:00:00 GMT"
// for the first.
struct OfferedSeed
{
    const char *name;
    std::size_t size; // SIZE_MAX: a folder; SIZE_MAX - 1: registered but never created
};
constexpr std::array<OfferedSeed, 7> offeredSeeds = {{
    {"notes.txt", 1000},
    {"empty.bin", 0},
    {"photo.JPG", 3},
    {"R\xc3\xa9sum\xc3\xa9 \"final\"; v2.pdf", 300},
    {"one.b", 1},
    {"folder", SIZE_MAX},
    {"missing.txt", SIZE_MAX - 1},
}};
constexpr std::int64_t offeredEpoch = 1609459200; // 2021-01-01 00:00:00 UTC

struct Entry
{
    bool directory = false;
    std::uintmax_t size = 0;
    std::int64_t modifiedNs = 0;
    std::string bytes; // the content of a file
};

struct Scratch
{
    fs::path root;
    fs::path offered;
    fs::path received;
    fs::path config;
    fs::path tokenFile;
    std::vector<std::string> offeredPaths; // as registered: UTF-8
    std::vector<std::string> offeredIds;   // fileId of each
    std::map<fs::path, Entry> outside;     // everything outside the received folder but the token file
};

// The whole of a small file; empty when it cannot be read. (No stream: its buffer would cost more than
// the read under the sanitizers.)
std::string readFile(const fs::path &path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

std::optional<Entry> look(const fs::path &path, bool withBytes)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    Entry entry;
    entry.directory = S_ISDIR(info.st_mode);
    require(entry.directory || S_ISREG(info.st_mode),
            "something other than a file or folder in the scratch folder");
    entry.size = static_cast<std::uintmax_t>(info.st_size);
    entry.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (withBytes && !entry.directory)
        entry.bytes = readFile(path);
    return entry;
}

void writeFile(const fs::path &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "fuzz_phone_routes: cannot write %s\n", path.c_str());
        std::abort();
    }
}

fs::path scratchRoot;

void removeScratch()
{
    if (!scratchRoot.empty()) {
        std::error_code ec;
        fs::remove_all(scratchRoot, ec);
    }
}

Scratch makeScratch()
{
    // In memory where the system offers it: uploads flush their files.
    std::error_code ec;
    fs::path base = "/dev/shm";
    if (!fs::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
        base = fs::temp_directory_path();
    // Folders left by runs that ended in a crash.
    for (const auto &entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        constexpr std::string_view prefix = "norva-fuzz-phone-";
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string pid = name.substr(prefix.size());
        if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
            !fs::exists("/proc/" + pid, ec)) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    Scratch scratch;
    scratch.root = base / ("norva-fuzz-phone-" + std::to_string(::getpid()));
    fs::remove_all(scratch.root, ec);
    scratch.offered = scratch.root / "offered";
    scratch.received = scratch.root / "received";
    scratch.config = scratch.root / "config";
    scratch.tokenFile = scratch.config / "pairing-token";
    fs::create_directories(scratch.offered);
    fs::create_directories(scratch.config);
    scratchRoot = scratch.root;
    std::atexit(removeScratch);

    for (std::size_t i = 0; i < offeredSeeds.size(); ++i) {
        const OfferedSeed &seed = offeredSeeds[i];
        const fs::path path = scratch.offered / pathFromUtf8(seed.name);
        if (seed.size == SIZE_MAX) {
            fs::create_directories(path);
        } else if (seed.size != SIZE_MAX - 1) {
            std::string bytes(seed.size, '\0');
            for (std::size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<char>('a' + (k * 7 + i) % 26);
            writeFile(path, bytes);
            const timespec times[2] = {{static_cast<time_t>(offeredEpoch + i), 0},
                                       {static_cast<time_t>(offeredEpoch + i), 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        scratch.offeredPaths.push_back(utf8Of(path));
        scratch.offeredIds.push_back(fileId(scratch.offeredPaths.back()));
    }
    writeFile(scratch.tokenFile, std::string(fixedToken) + "\n");
    // The server takes up only a token file that is the user's alone.
    fs::permissions(scratch.tokenFile, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto &path : {scratch.offered, scratch.config})
        scratch.outside[path] = *look(path, false);
    for (const auto &entry : fs::directory_iterator(scratch.offered))
        scratch.outside[entry.path()] = *look(entry.path(), true);
    return scratch;
}

Scratch &scratch()
{
    static Scratch made = makeScratch();
    return made;
}

// ---------------------------------------------------------------------------------------------------------
// The connection, as Beast's reads see it: a receive buffer holding what arrived and was not parsed yet,
// and a socket that hands over at most `chunk` bytes per read. The peer has sent everything it will; a read
// that needs more than is left meets the end of the stream.

// This machine's interfaces as the guard sees them, fixed so that a finding reproduces on any machine: the
// loopback ones and one LAN address the phones reach it by.
std::vector<boost::asio::ip::address> fixedInterfaces()
{
    return {boost::asio::ip::make_address("127.0.0.1"), boost::asio::ip::make_address("::1"),
            boost::asio::ip::make_address("10.77.0.1")};
}

constexpr std::array<const char *, 5> peers = {"127.0.0.1", "::1", "10.77.0.2", "10.77.0.3", "fd00::2"};

std::string peerFor(unsigned char selector)
{
    switch (selector) {
    case 'L':
        return peers[0];
    case '6':
        return peers[1];
    case 'P':
        return peers[2];
    case 'Q':
        return peers[3];
    case 'V':
        return peers[4];
    default:
        return peers[selector % peers.size()];
    }
}

bool peerIsThisComputer(const std::string &peer)
{
    return peer == peers[0] || peer == peers[1];
}

std::size_t chunkFor(unsigned char selector)
{
    constexpr std::array<std::size_t, 9> sizes = {1, 2, 3, 7, 16, 64, 256, 1024, 4096};
    return selector >= '1' && selector <= '9' ? sizes[selector - '1'] : SIZE_MAX;
}

// ---------------------------------------------------------------------------------------------------------
// One input's server.

struct UploadModel
{
    std::string name;
    std::uint64_t size = 0;
    bool open = true;
    std::string landedAs; // the name its file landed under, once it did
};

// The answer the upload's id gives once it landed: done, under the name it landed as, whoever asks again.
bool isLandedAnswer(const UploadModel &upload, const HttpResponse &answer)
{
    if (answer.status != 200 || upload.landedAs.empty())
        return false;
    const auto reply = json::parse(answer.body, nullptr, false);
    return reply.is_object() && reply.value("done", false) && reply.value("name", std::string()) == upload.landedAs &&
           reply.value("size", std::uint64_t{0}) == upload.size;
}

// The port the pairing addresses name.
std::uint16_t fixedPort()
{
    return 8000;
}

struct World
{
    explicit World(Scratch &s)
        : pairing(s.tokenFile), received(s.received),
          side{registry, received, pairing, hub, "fuzz-pc", fixedPort, [this] { rig.connections.closeDeviceConnections(); },
               {}},
          local(&fixedInterfaces), rig(hub, routes, local)
    {
        registry.add(s.offeredPaths);
        // As main.cpp wires the server; the routes are watched (see watchRoutes) before the server gets them.
        wired = wireServer(wiredRoutes, side);
    }

    FileRegistry registry;
    Routes wiredRoutes; // as wired: the watched copies below hand every request on to these
    Routes routes;
    SocketIoHub hub;
    Pairing pairing;
    ReceivedFiles received;
    PhoneSide side;
    std::unique_ptr<WiredServer> wired;
    LocalAddresses local;
    fuzz_session::Rig rig;

    std::map<std::string, UploadModel> uploads; // every upload this input created, by id
    std::vector<std::string> uploadOrder;
    std::string listTag = "\"none\"";
    // The file each download was answered with, by id, as its route saw it: what the wire must carry,
    // whatever the requests after it in the same connection did to the offered files.
    std::map<std::string, fs::path> downloadedUnderId;
    bool resetAnswered = false;

    std::uint64_t openUploadBytes() const
    {
        std::uint64_t total = 0;
        for (const auto &[id, upload] : uploads)
            if (upload.open)
                total +=
                    std::min<std::uint64_t>(upload.size, std::numeric_limits<std::uint64_t>::max() - total);
        return total;
    }
};

void replaceAll(std::string &text, std::size_t from, std::string_view what, std::string_view with)
{
    for (auto at = text.find(what, from); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Replaces the stand-ins in the head of the request that starts at `from`, which the peer sends only now: it
// has read the answers to the requests before.
void fillIn(std::string &data, std::size_t from, World &world, const Scratch &s)
{
    const std::size_t end = std::min(data.find("\r\n\r\n", from), data.find("\n\n", from));
    if (data.find('@', from) >= end)
        return;
    std::string head = data.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const std::size_t before = head.size();
    replaceAll(head, 0, "@TOKEN@", world.pairing.token());
    for (std::size_t i = 0; i < s.offeredIds.size(); ++i)
        replaceAll(head, 0, "@F" + std::to_string(i) + "@", s.offeredIds[i]);
    const auto newest = [&](std::size_t back) -> std::string {
        return world.uploadOrder.size() > back ? world.uploadOrder[world.uploadOrder.size() - 1 - back]
                                               : "none";
    };
    replaceAll(head, 0, "@U0@", newest(0));
    replaceAll(head, 0, "@U1@", newest(1));
    std::error_code ec;
    const auto held = fs::file_size(world.received.partialPath(newest(0)), ec);
    replaceAll(head, 0, "@OFF@", std::to_string(ec ? 0 : held));
    replaceAll(head, 0, "@LTAG@", world.listTag);
    data.replace(from, before, head);
}

// ---------------------------------------------------------------------------------------------------------
// What the checks know of one request.

enum class Kind
{
    Home,         // "/": the phone page, and pairing by its link
    Paired,       // the phone's API: the PC itself, or a phone presenting the token
    LoopbackOnly, // the PC client's routes
    Asset,        // the page's other files, open to anyone
    Unknown,
};

Kind kindOf(const std::string &path)
{
    if (path == "/")
        return Kind::Home;
    if (path == "/api/info" || path == "/api/files" || path == "/api/uploads" ||
        (path.rfind("/api/files/", 0) == 0 && path.size() > 11) ||
        (path.rfind("/api/uploads/", 0) == 0 && path.size() > 13))
        return Kind::Paired;
    if (path == "/api/pc/pairing" || path == "/api/pc/pairing/reset" || path == "/api/pc/status" ||
        path == "/get_files" || path == "/upload_files" || path == "/delete-all")
        return Kind::LoopbackOnly;
    if (path != "/index.html" && findPhoneAsset(path))
        return Kind::Asset;
    return Kind::Unknown;
}

struct Exchange
{
    HttpRequest request;
    Kind kind = Kind::Unknown;
    bool thisComputer = false;
    bool headRequest = false;
    std::string token;      // in force when the request came
    bool presented = false; // the token is a Cookie or Authorization header's (see presents)
    bool linked = false;    // "/?k=" with the token
    bool mentioned = false; // the token is anywhere in the request
};

bool contains(std::string_view text, std::string_view part)
{
    return !part.empty() && text.find(part) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Whether a request presents exactly `token` as a client may: a "norva_token=<token>" pair of a Cookie header
// (the value may be quoted), or "Authorization: Bearer <token>" (the scheme in any case). Nothing more
// lenient: a token with bytes around it, or a part of it, is not presented.
bool presents(const HttpRequest &request, const std::string &token)
{
    const std::string pair = std::string(tokenCookie) + "=" + token;
    const std::string quoted = std::string(tokenCookie) + "=\"" + token + "\"";
    for (const auto &[name, value] : request.headers) {
        if (name == "cookie") {
            std::string_view rest = value;
            while (true) {
                const auto semicolon = rest.find(';');
                const std::string_view one = trimmed(rest.substr(0, semicolon));
                if (one == pair || one == quoted)
                    return true;
                if (semicolon == std::string_view::npos)
                    break;
                rest.remove_prefix(semicolon + 1);
            }
        } else if (name == "authorization") {
            const std::string_view credentials = trimmed(value);
            if (credentials.size() > 6 &&
                boost::beast::iequals(boost::beast::string_view(credentials.data(), 6), "bearer") &&
                (credentials[6] == ' ' || credentials[6] == '\t') && trimmed(credentials.substr(6)) == token)
                return true;
        }
    }
    return false;
}

Exchange describe(HttpRequest request, const std::string &token)
{
    Exchange x;
    x.kind = kindOf(request.path);
    x.thisComputer = peerIsThisComputer(request.peer);
    x.headRequest = request.method == "HEAD";
    x.token = token;
    x.presented = presents(request, token);
    for (const auto &[name, value] : request.headers)
        x.mentioned = x.mentioned || contains(value, token);
    x.mentioned = x.mentioned || contains(request.method, token) || contains(request.path, token) ||
                  contains(request.query, token) || contains(request.body, token);
    x.linked = x.kind == Kind::Home && queryValue(request.query, "k") == token;
    x.mentioned = x.mentioned || x.linked;
    x.request = std::move(request);
    return x;
}

// ---------------------------------------------------------------------------------------------------------
// Answers: as a route gives them, and as the peer reads them.

bool fieldValueSafe(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

bool fieldNameSafe(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return std::isalnum(byte) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

const std::set<int> &allowedStatuses()
{
    static const std::set<int> allowed = {200, 201, 204, 206, 303, 304, 400, 401, 403, 404, 405, 408,
                                          409, 410, 413, 415, 416, 422, 429, 431, 503, 507};
    return allowed;
}

// An answer as its route gives it, before the session writes it.
void checkAnswer(const World &world, const Exchange &x, const HttpResponse &answer)
{
    // NORVA_FUZZ_TRACE=1: each exchange on stderr, to follow what an input does.
    static const bool trace = std::getenv("NORVA_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "%-10s %s %s%s%s -> %d %s\n", x.request.peer.c_str(), x.request.method.c_str(),
                     x.request.path.c_str(), x.request.query.empty() ? "" : "?", x.request.query.c_str(),
                     answer.status, answer.file ? "(file)" : answer.body.substr(0, 160).c_str());
    require(answer.status != 500, "an internal error (500)");
    require(allowedStatuses().contains(answer.status), "an answer with a status no route gives");
    require(!answer.contentType.empty() && fieldValueSafe(answer.contentType), "unusable Content-Type");
    for (const auto &[name, value] : answer.headers)
        require(fieldNameSafe(name) && fieldValueSafe(value), "a header that is not a valid field");

    const bool bodiless = answer.status == 204 || answer.status == 304;
    const bool jsonType = mediaType(answer.contentType) == "application/json";
    // Everything but the page, its files and the downloads answers in JSON, refusals included.
    if (!answer.file && !answer.stream && !bodiless && x.kind != Kind::Home && x.kind != Kind::Asset)
        require(jsonType, "an API answer that is not JSON");
    if (jsonType && !answer.file && !answer.stream && !bodiless) {
        const std::string &body = answer.sharedBody ? *answer.sharedBody : answer.body;
        require(json::accept(body), "an answer typed JSON whose body is not JSON");
    }

    // An unpaired phone never learns the token, unless it sent it itself.
    if (!x.thisComputer && !x.presented && !x.mentioned) {
        require(!contains(answer.sharedBody ? *answer.sharedBody : answer.body, x.token),
                "the pairing token went to a phone that is not paired");
        for (const auto &[name, value] : answer.headers)
            require(!contains(value, x.token), "the pairing token went to a phone that is not paired (header)");
    }

    if (answer.file) {
        require(!answer.sharedBody && answer.body.empty(), "a file answer with a body of its own as well");
        require(answer.status == 200 || answer.status == 206, "a file answer with a status that has no body");
        require(answer.headOnly == x.headRequest, "a file answer that mistakes whether the request is HEAD");
        std::error_code ec;
        const auto size = fs::file_size(answer.file->path, ec);
        require(!ec, "a file answer for a file that is not there");
        require(answer.file->offset <= size && answer.file->length <= size - answer.file->offset,
                "a file answer beyond its file");
    }
    if (answer.sharedBody)
        require(!bodiless, "a shared body for an answer that must have none");
    (void)world;
}

// An answer as the peer read it off the connection.
struct Heard
{
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string body;
    bool cut = false; // the connection ended inside its body

    std::string_view header(std::string_view name) const
    {
        for (const auto &[key, value] : headers)
            if (boost::beast::iequals(key, boost::beast::string_view(name.data(), name.size())))
                return value;
        return {};
    }
};

// Every answer in what the peer heard, in order: `headRequests` says which requests were HEAD (their
// answers carry no body). Interim answers (100 Continue) are left out; nothing is read after a 101.
std::vector<Heard> answersIn(std::string_view wire, const std::vector<bool> &headRequests)
{
    std::vector<Heard> answers;
    while (!wire.empty()) {
        http::response_parser<http::string_body> parser;
        const std::size_t index = answers.size();
        parser.skip(index < headRequests.size() && headRequests[index]);
        parser.eager(true);
        parser.header_limit(64 * 1024);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        const std::size_t used = fuzz_session::feed(parser, wire, ec);
        if (!parser.is_done()) {
            // The server ends a connection inside a body that cannot be finished as announced (a folder's
            // archive whose file went): the peer sees it cut short, never complete.
            require(parser.is_header_done() && (!ec || ec == http::error::need_more),
                    "an answer a client cannot read");
            Heard cut;
            cut.status = static_cast<int>(parser.get().result_int());
            cut.cut = true;
            answers.push_back(std::move(cut));
            return answers;
        }
        const auto &message = parser.get();
        wire.remove_prefix(used);
        if (message.result_int() == 100)
            continue;
        Heard heard;
        heard.status = static_cast<int>(message.result_int());
        for (const auto &field : message)
            heard.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        heard.body = message.body();
        const bool switched = heard.status == 101;
        answers.push_back(std::move(heard));
        if (switched)
            return answers; // the connection speaks WebSocket from here on
    }
    return answers;
}

// A file's bytes in [offset, offset + length), for the files small enough to read; nothing otherwise.
std::optional<std::string> sliceOf(const fs::path &path, std::uint64_t offset, std::uint64_t length)
{
    if (length > 4 * 1024 * 1024)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    require(static_cast<std::uint64_t>(in.gcount()) == length, "a download longer than its file");
    return bytes;
}

// ---------------------------------------------------------------------------------------------------------
// What each phone route promises.

std::string_view headerOf(const HttpResponse &answer, std::string_view name)
{
    for (const auto &[key, value] : answer.headers)
        if (boost::beast::iequals(key, boost::beast::string_view(name.data(), name.size())))
            return value;
    return {};
}

bool anyHeader(const HttpRequest &request, std::string_view name)
{
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto &header) { return header.first == name; });
}

bool success(int status)
{
    return status >= 200 && status < 400;
}

// Who may hear what: the pairing rules.
void checkAccess(const Exchange &x, int status)
{
    if (x.thisComputer)
        return;
    switch (x.kind) {
    case Kind::Paired:
        require(!success(status) || x.presented, "a paired route served a phone without the token");
        break;
    case Kind::LoopbackOnly:
        require(!success(status), "a route of the PC client served a phone");
        break;
    case Kind::Home:
        if (status == 303)
            require(x.linked, "pairing by a link without the token");
        else
            require(!success(status) || x.presented,
                    "the paired page went to a phone without the token");
        break;
    case Kind::Unknown:
    case Kind::Asset:
        break;
    }
    if (x.kind == Kind::Unknown)
        require(!success(status), "a path no route has was served");
}

// "/": the pairing link sets the cookie to exactly the token in force.
void checkHome(const Exchange &x, const HttpResponse &answer)
{
    if (answer.status != 303)
        return;
    require(x.linked, "a pairing redirect without the token in the link");
    require(headerOf(answer, "Location") == "/", "a pairing redirect to somewhere else");
    const std::string_view cookie = headerOf(answer, "Set-Cookie");
    require(cookie.rfind(std::string(tokenCookie) + "=" + x.token + ";", 0) == 0,
            "a pairing redirect that does not set the token in force");
}

// GET /api/files: exactly the registered paths that are regular files now, in order.
void checkList(World &world, const Exchange &x, const HttpResponse &answer)
{
    if (answer.status == 304) {
        require(!x.request.header("if-none-match").empty(), "a 304 to a request that holds no copy");
        return;
    }
    if (answer.status != 200)
        return;
    const std::string_view tag = headerOf(answer, "ETag");
    require(!tag.empty(), "a list without its ETag");
    world.listTag = std::string(tag);
    const auto listed = json::parse(answer.sharedBody ? *answer.sharedBody : answer.body);
    require(listed.is_array(), "a list that is not an array");
    std::vector<std::pair<std::string, std::uint64_t>> expected;
    for (const auto &path : registeredPaths(world.registry)) {
        struct stat info;
        if (::stat(pathFromUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            expected.emplace_back(fileId(path), static_cast<std::uint64_t>(info.st_size));
    }
    require(listed.size() == expected.size(), "a list that differs from the offered files");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &file = listed[i];
        require(file.is_object() && file.contains("id") && file["id"].is_string() && file.contains("name") &&
                    file["name"].is_string() && file.contains("size") && file["size"].is_number_unsigned(),
                "a list entry without id, name or size");
        require(file["id"].get<std::string>() == expected[i].first &&
                    file["size"].get<std::uint64_t>() == expected[i].second,
                "a list that differs from the offered files");
    }
}

// GET or HEAD /api/files/<id>: the registered file of that id, all of it or the slice asked for.
void checkDownload(World &world, const Exchange &x, const HttpResponse &answer)
{
    const std::string id = x.request.path.substr(std::string_view("/api/files/").size());
    const bool ranged = anyHeader(x.request, "range");
    if (answer.status == 416) {
        require(ranged, "a 416 to a request without a Range");
        require(headerOf(answer, "Content-Range").rfind("bytes */", 0) == 0, "a 416 without the file's size");
        return;
    }
    if (answer.status != 200 && answer.status != 206)
        return;
    require(answer.file.has_value(), "a download without its file");
    const auto registered = registeredPaths(world.registry);
    const auto found = std::find_if(registered.begin(), registered.end(), [&](const std::string &path) {
        return fileId(path) == id && pathFromUtf8(path) == answer.file->path;
    });
    require(found != registered.end(), "a download of a file that is not offered under that id");
    world.downloadedUnderId[id] = answer.file->path;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(answer.file->path, ec);
    require(!ec, "a download of a file that is not there");
    const std::string_view etag = headerOf(answer, "ETag");
    const std::string_view lastModified = headerOf(answer, "Last-Modified");
    require(!etag.empty() && !lastModified.empty(), "a download without its validators");
    if (answer.status == 200) {
        require(answer.file->offset == 0 && answer.file->length == size,
                "a 200 download that is not the whole file");
        return;
    }
    require(ranged, "a 206 to a request without a Range");
    const std::string_view ifRange = x.request.header("if-range");
    require(ifRange.empty() || ifRange == etag || ifRange == lastModified,
            "a slice although If-Range names another version");
    require(answer.file->length > 0, "an empty slice");
    const std::string range = "bytes " + std::to_string(answer.file->offset) + "-" +
                              std::to_string(answer.file->offset + answer.file->length - 1) + "/" +
                              std::to_string(size);
    require(headerOf(answer, "Content-Range") == range, "a Content-Range that is not the slice sent");
}

std::uint64_t freeSpace(const World &world)
{
    std::error_code ec;
    const auto space = fs::space(world.received.folder(), ec);
    return ec ? 0 : space.available;
}

// POST /api/uploads.
void checkStart(World &world, const Exchange &x, const HttpResponse &answer)
{
    const auto asked = json::parse(x.request.body, nullptr, false);
    const bool sized = asked.is_object() && asked.contains("size") && asked["size"].is_number_unsigned();
    if (answer.status == 507) {
        // Refused for want of room: the size asked for (with the uploads still open) must really not fit.
        require(sized, "no room (507) for an upload of no valid size");
        constexpr std::uint64_t margin = 64 * 1024 * 1024;
        const std::uint64_t wanted = asked["size"].get<std::uint64_t>();
        const std::uint64_t held = world.openUploadBytes();
        const auto add = [](std::uint64_t a, std::uint64_t b) {
            return a > std::numeric_limits<std::uint64_t>::max() - b
                       ? std::numeric_limits<std::uint64_t>::max()
                       : a + b;
        };
        require(add(add(wanted, held), margin) > freeSpace(world), "no room (507) for an upload that fits");
        return;
    }
    if (answer.status != 201)
        return;
    require(sized && asked.contains("name") && asked["name"].is_string(),
            "an upload started from an invalid body");
    const auto reply = json::parse(answer.body);
    require(reply.is_object() && reply.contains("id") && reply["id"].is_string() && reply.contains("size") &&
                reply["size"].is_number_unsigned() && reply.contains("name") && reply["name"].is_string(),
            "an upload started without its id, name or size");
    const std::string id = reply["id"].get<std::string>();
    require(!id.empty() && id.size() <= 64 &&
                std::all_of(id.begin(), id.end(),
                            [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                            }),
            "an upload id that is no plain word");
    require(!world.uploads.contains(id), "an upload id given twice");
    require(reply["size"].get<std::uint64_t>() == asked["size"].get<std::uint64_t>(),
            "an upload started with another size");
    require(reply.value("offset", std::uint64_t{1}) == 0, "a new upload that is not at offset 0");
    std::error_code ec;
    require(fs::file_size(world.received.partialPath(id), ec) == 0 && !ec,
            "a new upload without its empty partial file");
    world.uploads[id] =
        UploadModel{reply["name"].get<std::string>(), reply["size"].get<std::uint64_t>(), true};
    world.uploadOrder.push_back(id);
}

std::string uploadIdOf(const Exchange &x)
{
    return x.request.path.substr(std::string_view("/api/uploads/").size());
}

// GET or DELETE /api/uploads/<id> (answered by the handler).
void checkUploadStatus(World &world, const Exchange &x, const HttpResponse &answer)
{
    const std::string id = uploadIdOf(x);
    const auto known = world.uploads.find(id);
    const bool open = known != world.uploads.end() && known->second.open;
    const bool landed = known != world.uploads.end() && x.request.method == "GET" && isLandedAnswer(known->second, answer);
    if (success(answer.status))
        require(open || landed, "an upload that is not open was answered as open");
    if (landed)
        return;
    if (x.request.method == "DELETE" && answer.status == 204) {
        known->second.open = false;
        std::error_code ec;
        require(!fs::exists(world.received.partialPath(id), ec), "a cancelled upload kept its partial file");
        return;
    }
    if (x.request.method == "GET" && answer.status == 200) {
        const auto reply = json::parse(answer.body);
        std::error_code ec;
        const auto held = fs::file_size(world.received.partialPath(id), ec);
        require(reply.is_object() && reply.value("id", std::string()) == id &&
                    reply.value("size", std::uint64_t{0}) == known->second.size &&
                    reply.value("offset", std::uint64_t{0}) == (ec ? 0 : held),
                "an upload's status that is not what its partial file holds");
    }
}

// PUT /api/uploads/<id>: `before` is what the partial file held, `accepted` what the sink took.
void checkUploadPut(World &world, const Exchange &x, const HttpResponse &answer, const std::string &before,
                    const std::string &accepted, bool opened)
{
    const std::string id = uploadIdOf(x);
    const auto known = world.uploads.find(id);
    const bool open = known != world.uploads.end() && known->second.open;
    // A PUT to an upload that landed hears it landed again; nothing is written.
    if (known != world.uploads.end() && !open && isLandedAnswer(known->second, answer)) {
        require(!opened, "a PUT to an upload that landed was given a sink");
        return;
    }
    if (success(answer.status))
        require(open && opened, "a PUT to an upload that is not open was accepted");
    if (!open)
        return;
    const std::string expected = before + accepted;
    require(expected.size() <= known->second.size, "an upload took more bytes than its size");
    const fs::path partial = world.received.partialPath(id);
    std::error_code ec;
    if (answer.status == 200) {
        const auto reply = json::parse(answer.body);
        require(reply.is_object() && reply.contains("done") && reply["done"].is_boolean(),
                "a PUT answer without done");
        if (reply["done"].get<bool>()) {
            require(expected.size() == known->second.size, "an upload done before its last byte");
            require(reply.contains("name") && reply["name"].is_string(),
                    "a finished upload without its name");
            const std::string name = reply["name"].get<std::string>();
            require(!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..",
                    "a finished upload's name that is not a plain file name");
            const fs::path landed = world.received.folder() / pathFromUtf8(name);
            require(fs::is_regular_file(landed, ec), "a finished upload whose file is not there");
            require(readFile(landed) == expected, "a finished upload holds other bytes than were sent");
            require(!fs::exists(partial, ec), "a finished upload kept its partial file");
            known->second.open = false;
            known->second.landedAs = name;
        } else {
            require(reply.value("offset", std::uint64_t{0}) == expected.size(),
                    "a PUT answer whose offset is not what was stored");
            require(readFile(partial) == expected, "a partial file that holds other bytes than were sent");
        }
        return;
    }
    // Refused or stopped: what is kept is what was stored, up to some point.
    if (fs::exists(partial, ec)) {
        const std::string held = readFile(partial);
        require(held.size() <= expected.size() && expected.compare(0, held.size(), held) == 0,
                "a stopped PUT left bytes that were never sent");
    }
}

// ---------------------------------------------------------------------------------------------------------
// The scratch folder. After each exchange: no open upload holds more than its size, and the token file holds
// the token in force. After each input: nothing outside the received folder changed, and the received
// folder holds files and the partial files' folder only.

void checkUploads(const World &world, const Scratch &s)
{
    std::error_code ec;
    for (const auto &[id, upload] : world.uploads) {
        if (!upload.open)
            continue;
        const auto held = fs::file_size(world.received.partialPath(id), ec);
        require(ec || held <= upload.size, "a partial file larger than its upload");
    }
    if (world.resetAnswered)
        require(readFile(s.tokenFile) == world.pairing.token() + "\n",
                "the token file differs from the token in force");
    else
        require(world.pairing.token() == fixedToken, "the token changed without a reset");
}

void checkScratch(const World &world, const Scratch &s)
{
    const std::string received = s.received.string() + "/";
    std::error_code ec;
    std::size_t outsideSeen = 0;
    for (auto it = fs::recursive_directory_iterator(s.root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path &path = it->path();
        const std::string text = path.string();
        if (path == s.received || path == s.tokenFile)
            continue;
        if (text.rfind(received, 0) == 0) {
            const fs::path inside = path.lexically_relative(s.received);
            const auto entry = look(path, false);
            if (!entry)
                continue;
            const auto depth = std::distance(inside.begin(), inside.end());
            if (depth == 1)
                require(!entry->directory || inside == ".norva-partial",
                        "a folder was made in the received folder");
            else
                require(depth == 2 && *inside.begin() == ".norva-partial" && !entry->directory,
                        "something was written below the received folder's own files");
            continue;
        }
        const auto expected = s.outside.find(path);
        require(expected != s.outside.end(), "something was written outside the received folder");
        const auto now = look(path, !expected->second.directory);
        require(now && now->directory == expected->second.directory && now->size == expected->second.size &&
                    now->bytes == expected->second.bytes &&
                    (now->directory || now->modifiedNs == expected->second.modifiedNs),
                "a file outside the received folder changed");
        ++outsideSeen;
    }
    require(!ec, "the scratch folder cannot be read");
    require(outsideSeen == s.outside.size(), "a file outside the received folder went away");
    // The token file holds the token in force, changed only by a reset.
    require(readFile(s.tokenFile) == world.pairing.token() + "\n",
            "the token file differs from the token in force");
    checkUploads(world, s);
}

// ---------------------------------------------------------------------------------------------------------

void checkRoute(World &world, const Exchange &x, const HttpResponse &answer)
{
    checkAccess(x, answer.status);
    const std::string &path = x.request.path;
    if (x.kind == Kind::Home)
        checkHome(x, answer);
    else if (path == "/api/files")
        checkList(world, x, answer);
    else if (path.rfind("/api/files/", 0) == 0)
        checkDownload(world, x, answer);
    else if (path == "/api/uploads" && x.request.method == "POST")
        checkStart(world, x, answer);
    else if (path.rfind("/api/uploads/", 0) == 0 && x.request.method != "PUT")
        checkUploadStatus(world, x, answer);
    else if (path == "/api/pc/pairing/reset" && answer.status == 200)
        world.resetAnswered = true;
    else if (path == "/api/info" && answer.status == 200)
        require(json::parse(answer.body) == json{{"name", "fuzz-pc"}}, "the PC's name went wrong");
    if (answer.status == 507)
        require(path == "/api/uploads" && x.request.method == "POST",
                "no room (507) where nothing is stored");
}

// ---------------------------------------------------------------------------------------------------------
// Watching the routes: each answer is checked as the route gives it, and a streamed PUT's sink is watched
// for the bytes it took.

// The sink of a PUT, watched: what it took, and its last answer.
class WatchedSink : public BodySink
{
public:
    WatchedSink(std::unique_ptr<BodySink> sink, World &world, Scratch &s, Exchange x, std::string before)
        : sink(std::move(sink)), world(world), s(s), x(std::move(x)), before(std::move(before))
    {
    }

    std::span<char> piece() override { return sink->piece(); }

    bool write(const char *data, std::size_t size) override
    {
        if (!sink->write(data, size))
            return false;
        accepted.append(data, size);
        return true;
    }

    HttpResponse finish(bool complete) override
    {
        HttpResponse answer = sink->finish(complete);
        x.mentioned = x.mentioned || contains(accepted, x.token);
        checkAnswer(world, x, answer);
        checkRoute(world, x, answer);
        checkUploadPut(world, x, answer, before, accepted, true);
        checkUploads(world, s);
        return answer;
    }

private:
    std::unique_ptr<BodySink> sink;
    World &world;
    Scratch &s;
    Exchange x;
    std::string before;
    std::string accepted;
};

// The server gets the wired routes, each one watched.
void watchRoutes(World &world, Scratch &s)
{
    for (Route route : world.wiredRoutes.all()) {
        route.handler = [handler = route.handler, &world, &s](const HttpRequest &request) {
            const Exchange x = describe(request, world.pairing.token());
            HttpResponse answer = handler(request);
            checkAnswer(world, x, answer);
            if (x.request.path.rfind("/api/uploads/", 0) == 0 && x.request.method == "PUT") {
                // A PUT answered by the handler is one without a body to stream.
                checkRoute(world, x, answer);
            } else {
                checkRoute(world, x, answer);
            }
            checkUploads(world, s);
            return answer;
        };
        if (route.openSink) {
            route.openSink = [open = route.openSink, &world, &s](const HttpRequest &request,
                                                                 HttpResponse &refusal) -> std::unique_ptr<BodySink> {
                Exchange x = describe(request, world.pairing.token());
                const std::string id = uploadIdOf(x);
                const std::string before =
                    world.uploads.contains(id) ? readFile(world.received.partialPath(id)) : std::string();
                auto sink = open(request, refusal);
                if (sink)
                    return std::make_unique<WatchedSink>(std::move(sink), world, s, std::move(x), before);
                // The one answer without a sink that says OK: the upload landed already, and says so again.
                const auto known = world.uploads.find(id);
                require(!success(refusal.status) ||
                            (known != world.uploads.end() && isLandedAnswer(known->second, refusal)),
                        "a refused PUT that says OK");
                checkAnswer(world, x, refusal);
                checkRoute(world, x, refusal);
                checkUploadPut(world, x, refusal, before, "", false);
                checkUploads(world, s);
                return nullptr;
            };
        }
        world.routes.add(std::move(route));
    }
    world.routes.setAdmission(world.wired->admission);
}

// ---------------------------------------------------------------------------------------------------------
// One connection: the peer sends its requests, each filled in just before it goes; what it hears is checked
// answer by answer against the requests it sent.

// The requests the peer sent on one connection, as the server's parser frames them.
struct Sending
{
    World &world;
    const Scratch &s;
    std::string peer;
    std::size_t next = 0; // where the next request starts; npos once the rest frames no whole request
    std::vector<Exchange> sent;
    bool unreadIsHead = false; // what follows them, which frames no request, begins as a HEAD request

    // Before each piece: a request about to start is filled in and framed.
    std::size_t beforePiece(fuzz_session::Peer &p)
    {
        if (next == std::string::npos || p.sent < next)
            return next;
        fillIn(p.data, next, world, s);
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(ServerOptions{}.headerLimit));
        parser.body_limit(p.data.size()); // no body is longer than what the peer sends; nothing held beyond it
        parser.eager(true);
        error_code ec;
        const std::size_t used = fuzz_session::feed(parser, std::string_view(p.data).substr(next), ec);
        const bool whole = parser.is_done();
        if (!whole && !parser.is_header_done()) {
            // The server answers what it cannot read as no request at all, without a body if it begins
            // as a HEAD request does.
            unreadIsHead = parser.get().method_string().empty()
                               ? std::string_view(p.data).substr(next).starts_with("HEAD ")
                               : parser.get().method() == http::verb::head;
            next = std::string::npos;
            return next;
        }
        const auto &head = parser.get();
        const auto [path, query] = splitTarget(std::string_view(head.target().data(), head.target().size()));
        HttpRequest request;
        request.method = std::string(head.method_string());
        request.path = path;
        request.query = std::string(query);
        request.contentType = std::string(head[http::field::content_type]);
        request.peer = peer;
        for (const auto &field : head)
            request.headers.emplace_back(asciiLower(std::string(field.name_string())), std::string(field.value()));
        request.body = head.body();
        sent.push_back(describe(std::move(request), world.pairing.token()));
        // A request whose body never ends whole is the connection's last.
        next = whole ? next + used : std::string::npos;
        return next;
    }
};

std::optional<std::pair<std::uint64_t, std::uint64_t>> contentRange(std::string_view value)
{
    // "bytes first-last/size"
    unsigned long long first = 0, last = 0, size = 0;
    if (std::sscanf(std::string(value).c_str(), "bytes %llu-%llu/%llu", &first, &last, &size) != 3 || last < first)
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{first, last - first + 1};
}

// An answer as the peer read it, for the request it answers.
void checkHeard(const World &world, const Exchange &x, const Heard &heard)
{
    if (heard.status == 101) {
        require(x.request.path == engineIoPath, "a protocol switch for a request that asked none");
        return;
    }
    require(heard.status != 500, "an internal error (500)");
    // A WebSocket handshake the transport refuses may also ask for the upgrade (426).
    require(allowedStatuses().contains(heard.status) || (heard.status == 426 && x.request.path == engineIoPath),
            "an answer with a status no route gives");
    checkAccess(x, heard.status);
    const bool bodiless = heard.status == 204 || heard.status == 304;
    if (bodiless)
        require(heard.header("Content-Length").empty() && heard.header("Transfer-Encoding").empty(),
                "a bodiless status that declares a body");
    if (heard.cut) {
        require(x.request.path.rfind("/api/folders/", 0) == 0 && heard.status == 200,
                "an answer cut short that is no archive");
        return;
    }
    const bool download = (heard.status == 200 || heard.status == 206) &&
                          (x.request.path.rfind("/api/files/", 0) == 0 || x.request.path.rfind("/api/folders/", 0) == 0);
    const bool jsonType = mediaType(heard.header("Content-Type")) == "application/json";
    if (!download && !bodiless && x.kind != Kind::Home && x.kind != Kind::Asset)
        require(jsonType, "an API answer that is not JSON");
    if (jsonType && !download && !bodiless && !x.headRequest)
        require(json::accept(heard.body), "an answer typed JSON whose body is not JSON");
    if (x.headRequest)
        require(heard.body.empty(), "a body in the answer to a HEAD request");
    if (!x.thisComputer && !x.presented && !x.mentioned) {
        require(!contains(heard.body, x.token), "the pairing token went to a phone that is not paired");
        for (const auto &[name, value] : heard.headers)
            require(!contains(value, x.token), "the pairing token went to a phone that is not paired (header)");
    }
    // A download is exactly its slice of the file offered under its id.
    if (download && !x.headRequest && x.request.path.rfind("/api/files/", 0) == 0) {
        const std::string id = x.request.path.substr(std::string_view("/api/files/").size());
        // The route checked, when it answered, that the file was the one offered under the id then.
        const auto found = world.downloadedUnderId.find(id);
        require(found != world.downloadedUnderId.end(), "a download on the wire that no route answered");
        const fs::path &path = found->second;
        std::error_code ec;
        const std::uint64_t size = fs::file_size(path, ec);
        require(!ec, "a download of a file that is not there");
        std::pair<std::uint64_t, std::uint64_t> slice{0, size};
        if (heard.status == 206) {
            const auto range = contentRange(heard.header("Content-Range"));
            require(range.has_value(), "a 206 without a Content-Range");
            slice = *range;
        }
        if (const auto bytes = sliceOf(path, slice.first, slice.second))
            require(heard.body == *bytes, "a download that is not its slice of the file");
    }
}

// One connection, served by the server's own session.
void serve(World &world, Scratch &s, std::string data, std::size_t chunk, const std::string &peer)
{
    Sending sending{world, s, peer};
    fuzz_session::Peer client;
    client.data = std::move(data);
    client.chunk = chunk;
    client.beforePiece = [&sending](fuzz_session::Peer &p) { return sending.beforePiece(p); };
    world.rig.serve(client, peer);

    // NORVA_FUZZ_TRACE=wire: what the peer heard, too.
    if (const char *trace = std::getenv("NORVA_FUZZ_TRACE"); trace && std::string_view(trace) == "wire")
        std::fprintf(stderr, "--- %s heard %zu bytes for %zu requests:\n%s\n---\n", peer.c_str(), client.heard.size(),
                     sending.sent.size(), client.heard.substr(0, 4000).c_str());
    std::vector<bool> headRequests;
    for (const auto &x : sending.sent)
        headRequests.push_back(x.headRequest);
    headRequests.push_back(sending.unreadIsHead);
    const auto answers = answersIn(client.heard, headRequests);
    Exchange bare;
    bare.request.peer = peer;
    bare.headRequest = sending.unreadIsHead;
    bare.thisComputer = peerIsThisComputer(peer);
    bare.token = world.pairing.token();
    for (std::size_t i = 0; i < answers.size(); ++i)
        checkHeard(world, i < sending.sent.size() ? sending.sent[i] : bare, answers[i]);
    checkUploads(world, s);
}

// Empties the received folder and puts the fixed token back, for the next input.
void resetScratch(Scratch &s)
{
    std::error_code ec;
    fs::remove_all(s.received, ec);
    require(!ec, "the received folder cannot be emptied");
    if (readFile(s.tokenFile) != std::string(fixedToken) + "\n")
        writeFile(s.tokenFile, std::string(fixedToken) + "\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Scratch &s = scratch();
    resetScratch(s);
    {
        World world(s);
        watchRoutes(world, s);
        const std::string_view input(reinterpret_cast<const char *>(data), size);
        constexpr std::string_view separator = "\n@@";
        std::size_t at = 0;
        while (at <= input.size()) {
            const std::size_t end = std::min(input.find(separator, at), input.size());
            const std::string_view part = input.substr(at, end - at);
            at = end + separator.size();
            if (part.size() < 2)
                continue;
            serve(world, s, std::string(part.substr(2)), chunkFor(static_cast<unsigned char>(part[1])),
                  peerFor(static_cast<unsigned char>(part[0])));
        }
        checkScratch(world, s);
    }
    return 0;
}
