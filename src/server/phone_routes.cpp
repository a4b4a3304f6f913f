#include "server/phone_routes.h"

#include "protocol/json_scan.h"
#include "server/access_rule.h"
#include "server/engine_handshake.h"
#include "server/phone_page.h"
#include "server/request_guard.h"
#include "server/sha256.h"
#include "server/zip_stream.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <limits>
#include <ctime>
#include <fstream>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace norva::server {

namespace fs = std::filesystem;
using nlohmann::json;

std::shared_ptr<TransferProgress> TransferBoard::add(std::string name, std::string direction, std::string peer,
                                                     std::uint64_t size, std::uint64_t done)
{
    auto entry = std::make_shared<TransferProgress>();
    entry->name = std::move(name);
    entry->direction = std::move(direction);
    entry->peer = std::move(peer);
    entry->size = size;
    entry->done = done;
    std::lock_guard lock(guard);
    std::erase_if(entries, [](const auto &weak) { return weak.expired(); });
    entries.push_back(entry);
    return entry;
}

std::vector<std::shared_ptr<TransferProgress>> TransferBoard::current()
{
    std::lock_guard lock(guard);
    std::vector<std::shared_ptr<TransferProgress>> alive;
    for (const auto &weak : entries)
        if (auto entry = weak.lock())
            alive.push_back(std::move(entry));
    return alive;
}

std::string computerName()
{
    if (const char *name = std::getenv("COMPUTERNAME"); name && *name)
        return name;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
        return host;
    return "Unknown";
}

namespace {

std::string httpDate(std::int64_t milliseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

json pairingInfo(PhoneSide &side)
{
    const std::string token = side.pairing.token();
    // "urls" alone for older clients; "addresses" says which adapter each one belongs to, in the same order.
    json urls = json::array();
    json addresses = json::array();
    for (const auto &lan : lanAddresses()) {
        const std::string url = "http://" + lan.address + ":" + std::to_string(side.port()) + "/?k=" + token;
        urls.push_back(url);
        addresses.push_back({{"url", url}, {"address", lan.address}, {"adapter", lan.adapter}});
    }
    return {{"token", token}, {"urls", urls}, {"addresses", addresses}};
}

// The page with a refusal's status: it shows the way to pair (and, from the status, why) once its own
// request for the PC's name is refused. Never a 304, so no cached copy of a paired view can stand in for it.
HttpResponse refusedPage(const HttpRequest &request, const HttpResponse &refusal)
{
    const PhoneAsset *index = findPhoneAsset("/index.html");
    if (!index)
        return refusal;
    HttpRequest fresh = request;
    std::erase_if(fresh.headers, [](const auto &header) { return header.first == "if-none-match"; });
    HttpResponse page = servePhoneAsset(*index, fresh);
    page.status = refusal.status;
    for (const auto &header : refusal.headers)
        if (header.first == "Set-Cookie" || header.first == "Retry-After")
            page.headers.push_back(header);
    return page;
}

// The page a phone opens. The cookie carries the token from now on; the token leaves the address bar.
HttpResponse home(PhoneSide &side, const HttpRequest &request)
{
    if (const auto presented = queryValue(request.query, "k")) {
        switch (side.pairing.check(*presented, request.peer)) {
        case Pairing::Verdict::Paired: {
            HttpResponse redirect;
            redirect.status = 303;
            redirect.contentType = "text/plain; charset=utf-8";
            redirect.headers.emplace_back("Location", "/");
            redirect.headers.emplace_back("Set-Cookie", std::string(tokenCookie) + "=" + *presented +
                                                            "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
            redirect.headers.emplace_back("Cache-Control", "no-store");
            redirect.body = "Paired.";
            return redirect;
        }
        case Pairing::Verdict::Throttled:
            return refusedPage(request, jsonError(429, "too many wrong pairing codes; try again in a minute"));
        default:
            break;
        }
    }
    // The PC's own browser needs no token, like every paired route.
    std::optional<HttpResponse> refusal;
    if (!isLoopbackAddress(request.peer))
        refusal = pairingRefusal(&side.pairing, request);
    if (refusal)
        return refusedPage(request, *refusal);
    const PhoneAsset *index = findPhoneAsset("/index.html");
    if (!index)
        return jsonError(500, "the phone page is missing from this build");
    return servePhoneAsset(*index, request);
}

// A tag for one exact answer body: 64-bit FNV-1a and the length.
std::string bodyTag(std::string_view body)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : body) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[48];
    std::snprintf(text, sizeof text, "\"%016llx-%zx\"", static_cast<unsigned long long>(hash), body.size());
    return text;
}

// The offered files as the phone sees them. A page polls this while it is open, and a long list is
// megabytes: an answer unchanged since the tag the page holds goes back as a bodiless 304.
// With ?groups=1 the answer is {"files": [...], "groups": [...]}: each file also says the folder it came in
// ("group", absent for a loose file) and its place in it ("folder"), and each group its name, its number of
// files and their size. Without it, the plain array of files that older pages read.
HttpResponse listFiles(PhoneSide &side, const HttpRequest &request)
{
    const bool withGroups = queryValue(request.query, "groups").value_or("") == "1";
    // Written directly: a document of a hundred thousand objects would cost more than the look at the disk.
    HttpResponse answer;
    std::string &body = answer.body;
    const OfferedList offered = withGroups ? offeredList(side.registry) : OfferedList{offeredFiles(side.registry), {}};
    body = withGroups ? R"({"files":[)" : "[";
    bool first = true;
    for (const auto &file : offered.files) {
        if (!first)
            body += ',';
        first = false;
        body += R"({"id":)";
        protocol::json::appendQuoted(body, file.id);
        body += R"(,"name":)"; // valid UTF-8: the last part of a registered path, which had to be
        protocol::json::appendQuoted(body, file.name);
        body += R"(,"size":)";
        body += std::to_string(file.size);
        body += R"(,"modified":)";
        body += std::to_string(file.modified);
        if (withGroups && !file.group.empty()) {
            body += R"(,"group":)";
            protocol::json::appendQuoted(body, file.group);
            body += R"(,"folder":)";
            protocol::json::appendQuoted(body, file.folder);
        }
        body += '}';
    }
    body += ']';
    if (withGroups) {
        body += R"(,"groups":[)";
        first = true;
        for (const auto &group : offered.groups) {
            if (!first)
                body += ',';
            first = false;
            body += R"({"id":)";
            protocol::json::appendQuoted(body, group.id);
            body += R"(,"name":)";
            protocol::json::appendQuoted(body, group.name);
            body += R"(,"files":)";
            body += std::to_string(group.files);
            body += R"(,"size":)";
            body += std::to_string(group.size);
            body += '}';
        }
        body += "]}";
    }
    // Names compress well (5,000 of them shrink about eightfold): a phone that takes gzip gets that copy,
    // which has a tag of its own. Only an answer that is sent is compressed; a 304 costs no compression.
    const std::string tag = bodyTag(answer.body);
    const bool zipped = answer.body.size() >= minimumGzipped && acceptsGzip(request.header("accept-encoding"));
    answer.headers.emplace_back("ETag", zipped ? gzipTag(tag) : tag);
    answer.headers.emplace_back("Cache-Control", "no-cache");
    answer.headers.emplace_back("Vary", "Accept-Encoding");
    if (holdsAnyTag(request.header("if-none-match"), {zipped ? gzipTag(tag) : tag})) {
        answer.status = 304;
        answer.body.clear();
        return answer;
    }
    if (zipped) {
        if (auto compressed = gzipped(answer.body)) {
            answer.body = std::move(*compressed);
            answer.headers.emplace_back("Content-Encoding", "gzip");
        } else {
            answer.headers.front().second = tag; // sent as it is, under its own tag
        }
    }
    return answer;
}

HttpResponse download(PhoneSide &side, const HttpRequest &request)
{
    const std::string id = request.path.substr(std::string_view("/api/files/").size());
    const auto file = offeredFile(side.registry, id);
    if (!file)
        return jsonError(404, "no such file is offered now");
    const std::string etag = "\"" + std::to_string(file->size) + "-" + std::to_string(file->modified) + "\"";
    const std::string lastModified = httpDate(file->modified);

    HttpResponse answer;
    answer.contentType = contentTypeFor(file->name);
    answer.headers = {{"Accept-Ranges", "bytes"},
                      {"ETag", etag},
                      {"Last-Modified", lastModified},
                      {"Content-Disposition", attachmentDisposition(file->name)},
                      {"X-Content-Type-Options", "nosniff"}};
    answer.file = FileSlice{file->path, 0, file->size};
    answer.headOnly = request.method == "HEAD";

    const std::string_view ifRange = request.header("if-range");
    const bool rangeStillValid = ifRange.empty() || ifRange == etag || ifRange == lastModified;
    if (const std::string_view rangeHeader = request.header("range"); !rangeHeader.empty() && rangeStillValid) {
        if (const auto range = parseRange(rangeHeader, file->size)) {
            if (!range->satisfiable) {
                HttpResponse refusal = jsonError(416, "the range is outside the file");
                refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->size));
                return refusal;
            }
            answer.status = 206;
            answer.file->offset = range->first;
            answer.file->length = range->last - range->first + 1;
            answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                             std::to_string(range->last) + "/" +
                                                             std::to_string(file->size));
        }
    }
    if (!answer.headOnly)
        answer.progress = side.board.add(file->name, "download", request.peer, answer.file->length);
    return answer;
}

// One part of a path inside an archive: never "." or "..", never a separator of any system, and no ':'
// (a drive letter, as in a group named "C:", which Windows' extractors refuse).
std::string archivePart(std::string_view part)
{
    std::string safe(part);
    std::replace(safe.begin(), safe.end(), '\\', '_');
    std::replace(safe.begin(), safe.end(), ':', '_');
    if (safe == "." || safe == "..")
        safe = "_";
    return safe;
}

// GET /api/folders/<id>.zip: a group of offered files as one ZIP, made as it is sent, with the group's name
// as its top folder.
HttpResponse folderArchive(PhoneSide &side, const HttpRequest &request)
{
    std::string id = request.path.substr(std::string_view("/api/folders/").size());
    if (!id.ends_with(".zip"))
        return jsonError(404, "no such folder is offered now");
    id.resize(id.size() - 4);
    OfferedList offered = offeredList(side.registry);
    const auto group = std::find_if(offered.groups.begin(), offered.groups.end(),
                                    [&](const OfferedGroup &candidate) { return candidate.id == id; });
    if (group == offered.groups.end())
        return jsonError(404, "no such folder is offered now");
    const std::string top = archivePart(group->name);
    std::vector<ZipEntry> entries;
    entries.reserve(group->files);
    for (auto &file : offered.files) {
        if (file.group != id)
            continue;
        std::string name = top + "/";
        std::string_view folder = file.folder;
        while (!folder.empty()) {
            const auto slash = folder.find('/');
            if (const std::string_view part = folder.substr(0, slash); !part.empty())
                name += archivePart(part) + "/";
            folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
        }
        name += archivePart(file.name);
        if (name.size() > 0xFFFF)
            return jsonError(500, "a name in this folder is too long for a ZIP archive");
        entries.push_back({std::move(file.path), std::move(name), file.size, file.modified});
    }
    auto zip = std::make_shared<ZipStream>(std::move(entries));
    HttpResponse answer;
    answer.contentType = "application/zip";
    answer.headers = {{"Content-Disposition", attachmentDisposition(group->name + ".zip")},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"}};
    answer.streamLength = zip->length();
    answer.headOnly = request.method == "HEAD";
    if (!answer.headOnly)
        answer.progress = side.board.add(group->name + ".zip", "download", request.peer, answer.streamLength);
    answer.stream = std::move(zip);
    return answer;
}

json uploadJson(const ReceivedFiles::Upload &upload)
{
    return {{"id", upload.id}, {"name", upload.name}, {"size", upload.size}, {"offset", upload.received}};
}

HttpResponse startUpload(PhoneSide &side, const HttpRequest &request)
{
    const auto body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("name") || !body["name"].is_string() ||
        !body.contains("size") || !body["size"].is_number_unsigned())
        return jsonError(400, "expected {\"name\": text, \"size\": bytes}");
    ReceivedFiles::Refusal why = ReceivedFiles::Refusal::None;
    const auto upload = side.received.start(body["name"].get<std::string>(), body["size"].get<std::uint64_t>(),
                                            deviceKey(request.peer), !isLoopbackAddress(request.peer), why);
    if (upload)
        return jsonAnswer(uploadJson(*upload), 201);
    switch (why) {
    case ReceivedFiles::Refusal::NoSpace:
        return jsonError(507, "not enough free space on the PC for this file");
    case ReceivedFiles::Refusal::NotWritable:
        return jsonError(403, "the PC cannot write to its received folder (is it read-only?)");
    case ReceivedFiles::Refusal::TooMany:
        return jsonError(429, "too many uploads under way from this device; let some finish first");
    default:
        return jsonError(400, "this file name cannot be used");
    }
}

// One PUT of an upload: the bytes go to the end of the partial file, which must hold exactly what the
// phone says it continues from.
class UploadSink : public BodySink
{
public:
    UploadSink(PhoneSide &side, ReceivedFiles::Upload upload, std::uint64_t generation,
               std::shared_ptr<TransferProgress> progress, std::optional<std::string> digest)
        : side(side), upload(std::move(upload)), generation(generation), progress(std::move(progress)),
          out(side.received.partialPath(this->upload.id)), digest(std::move(digest))
    {
        // The hash goes on from where the last PUT left it (one that broke off, or is still open but no longer
        // writes); after a restart of the server there is none, and the bytes already here are hashed once
        // now (about 0.7 s per GiB on this thread, once per restart).
        hash = side.received.hashAt(this->upload.id, this->upload.received);
        try {
            if (!hash) {
                hash = hashOfFirst(side.received.partialPath(this->upload.id), this->upload.received);
                side.received.setHash(this->upload.id, hash);
            }
        } catch (const std::exception &) {
            hash = nullptr; // no SHA-256 here after all: the file can still land, unverified
        }
    }
    ~UploadSink() override { side.received.release(upload.id, generation); }

    bool write(const char *data, std::size_t size) override
    {
        if (upload.received + size > upload.size) {
            tooLong = true;
            return false;
        }
        // A newer PUT of the same upload took over: this one stops at once, and writes nothing more. (The
        // check and the write happen on the connections' thread, where a newer PUT claims the upload.)
        if (!side.received.holds(upload.id, generation)) {
            superseded = true;
            return false;
        }
        // Written at the offset the PUT continues from, whatever else happened to the file meanwhile.
        if (!out.writeAt(upload.received, data, size)) {
            failed = true;
            return false;
        }
        if (hash) {
            hash->sha.update(data, size);
            hash->upTo = upload.received + size;
        }
        upload.received += size;
        progress->done = upload.received;
        return true;
    }

    HttpResponse finish(bool complete) override
    {
        failed = failed || !out.isOpen();
        // Cancelled while this request was open (or finished by a newer one): whatever it may have written
        // goes.
        if (!side.received.find(upload.id)) {
            side.received.removeLeftovers(upload.id);
            return jsonError(410, "this upload is no longer open: it was cancelled or finished");
        }
        if (superseded || !side.received.holds(upload.id, generation))
            return jsonError(409, "a newer request continues this upload");
        if (failed)
            return storeFailure();
        if (tooLong)
            return jsonError(413, "more bytes than the upload's size");
        if (complete && upload.received == upload.size) {
            if (!out.flushToDisk())
                return storeFailure();
            // With the phone's SHA-256 of its file, the file lands only when ours is the same. (Without a
            // hash of ours, after a partial file that could not be read back, it lands unverified.)
            bool verified = false;
            if (digest && hash && hash->upTo == upload.size) {
                const auto ours = hash->sha.finish();
                side.received.setHash(upload.id, nullptr); // finished: it takes no more bytes
                hash.reset();
                if (base64(ours.data(), ours.size()) != *digest) {
                    side.received.cancel(upload.id);
                    return jsonError(422, "the file arrived damaged: its SHA-256 differs from the phone's, so it "
                                          "was not saved");
                }
                verified = true;
            }
            if (const auto name = side.received.complete(upload.id, verified))
                return jsonAnswer({{"done", true}, {"name", *name}, {"size", upload.size}, {"verified", verified}});
            if (!side.received.find(upload.id)) // cancelled, or a new pairing, while it was flushed
                return jsonError(410, "this upload is no longer open: it was cancelled or finished");
            return jsonError(500, "the file could not be given its name");
        }
        return jsonAnswer({{"done", false}, {"offset", upload.received}});
    }

private:
    // A full disk is said as such; anything else is a file or folder the PC may not write.
    HttpResponse storeFailure() const
    {
        return out.outOfSpace() ? jsonError(507, "the PC's disk is full: the file could not be stored")
                                : jsonError(403, "the PC cannot write to its received folder (is it read-only?)");
    }

    // A hash of the first `bytes` of the partial file, read back; nothing when they cannot be read.
    static std::shared_ptr<RunningHash> hashOfFirst(const fs::path &path, std::uint64_t bytes)
    {
        auto hash = std::make_shared<RunningHash>();
        hash->upTo = bytes;
        if (bytes == 0)
            return hash;
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (bytes > 0 && in) {
            in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), bytes)));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0)
                break;
            hash->sha.update(buffer.data(), got);
            bytes -= got;
        }
        return bytes == 0 ? hash : nullptr;
    }

    PhoneSide &side;
    ReceivedFiles::Upload upload;
    std::uint64_t generation;
    std::shared_ptr<TransferProgress> progress;
    PartialFile out;
    std::optional<std::string> digest; // the phone's SHA-256 of the whole file, in base64, on its last PUT
    std::shared_ptr<RunningHash> hash;
    bool tooLong = false;
    bool superseded = false;
    bool failed = false;
};

// The SHA-256 named in an Upload-Digest header ("sha-256=<base64>", or with the value between colons as
// structured fields write it); nothing when it names none.
std::optional<std::string> sha256Digest(std::string_view header)
{
    while (!header.empty()) {
        const auto comma = header.find(',');
        std::string_view entry = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string name(entry.substr(0, equals));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "sha-256")
            continue;
        std::string_view value = entry.substr(equals + 1);
        if (value.size() >= 2 && value.front() == ':' && value.back() == ':')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

std::unique_ptr<BodySink> openUpload(PhoneSide &side, const HttpRequest &request, HttpResponse &refusal)
{
    const std::string id = request.path.substr(std::string_view("/api/uploads/").size());
    const auto upload = side.received.find(id);
    if (!upload) {
        refusal = jsonError(404, "no such upload");
        return nullptr;
    }
    std::error_code ec;
    const std::uint64_t held = fs::file_size(side.received.partialPath(id), ec);
    const std::string offset(request.header("upload-offset"));
    if (ec || offset != std::to_string(held)) {
        refusal = jsonError(409, "the upload continues from another offset");
        refusal.body = jsonAnswer({{"error", "the upload continues from another offset"}, {"offset", ec ? 0 : held}}).body;
        return nullptr;
    }
    const std::string declared(request.header("content-length"));
    if (held > upload->size ||
        (!declared.empty() && std::strtoull(declared.c_str(), nullptr, 10) > upload->size - held)) {
        refusal = jsonError(413, "more bytes than the upload's size");
        return nullptr;
    }
    auto current = *upload;
    current.received = held;
    const std::uint64_t generation = side.received.claim(id, request.interrupt);
    auto progress = side.board.add(current.name, "upload", request.peer, current.size, held);
    return std::make_unique<UploadSink>(side, current, generation, std::move(progress),
                                        sha256Digest(request.header("upload-digest")));
}

HttpResponse uploadStatus(PhoneSide &side, const HttpRequest &request)
{
    const std::string id = request.path.substr(std::string_view("/api/uploads/").size());
    if (request.method == "DELETE") {
        if (!side.received.cancel(id))
            return jsonError(404, "no such upload");
        HttpResponse gone;
        gone.status = 204;
        return gone;
    }
    auto upload = side.received.find(id);
    if (!upload)
        return jsonError(404, "no such upload");
    std::error_code ec;
    const std::uint64_t held = fs::file_size(side.received.partialPath(id), ec);
    upload->received = ec ? 0 : held; // a partial file gone meanwhile holds nothing
    return jsonAnswer(uploadJson(*upload));
}

HttpResponse status(PhoneSide &side, const HttpRequest &request)
{
    std::int64_t since = 0;
    if (const auto value = queryValue(request.query, "since"))
        since = std::atoll(value->c_str());
    json phones = json::array();
    for (const auto &peer : side.hub.devicePeers())
        phones.push_back({{"address", peer}});
    json transfers = json::array();
    const auto now = std::chrono::steady_clock::now();
    for (const auto &transfer : side.board.current()) {
        const double seconds = std::chrono::duration<double>(now - transfer->started).count();
        const std::uint64_t done = transfer->done;
        transfers.push_back({{"name", transfer->name},
                             {"direction", transfer->direction},
                             {"peer", transfer->peer},
                             {"size", transfer->size},
                             {"done", done},
                             {"bytesPerSecond", seconds > 0 ? static_cast<std::uint64_t>(done / seconds) : 0}});
    }
    json received = json::array();
    for (const auto &file : side.received.landedSince(since))
        received.push_back({{"name", file.name}, {"at", file.at}, {"verified", file.verified}});
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return jsonAnswer({{"phones", phones}, {"transfers", transfers}, {"received", received}, {"now", nowMs}});
}

} // namespace

void addPhoneRoutes(Routes &routes, PhoneSide &side)
{
    routes.setPairing(&side.pairing);
    const auto paired = Access::Paired;
    const auto loopback = Access::LoopbackOnly;
    const std::size_t small = 16 * 1024;

    routes.add({"/", {"GET", "HEAD"}, Access::Anyone, small, std::nullopt,
                [&side](const HttpRequest &r) { return home(side, r); }});
    addPhoneAssetRoutes(routes);
    routes.add({"/api/info", {"GET"}, paired, small, std::nullopt,
                [&side](const HttpRequest &) { return jsonAnswer({{"name", side.computerName}}); }});

    Route list{"/api/files", {"GET"}, paired, small, std::nullopt,
               [&side](const HttpRequest &r) { return listFiles(side, r); }};
    list.onWorker = true; // one look at the disk per offered file
    routes.add(std::move(list));
    Route file{"/api/files/", {"GET", "HEAD"}, paired, small, std::nullopt,
               [&side](const HttpRequest &r) { return download(side, r); }};
    file.onWorker = true;
    file.prefix = true;
    routes.add(std::move(file));

    Route folder{"/api/folders/", {"GET", "HEAD"}, paired, small, std::nullopt,
                 [&side](const HttpRequest &r) { return folderArchive(side, r); }};
    folder.onWorker = true; // one look at the disk per offered file
    folder.prefix = true;
    routes.add(std::move(folder));

    routes.add({"/api/uploads", {"POST"}, paired, small, "application/json",
                [&side](const HttpRequest &r) { return startUpload(side, r); }});
    // The upload's own size bounds a PUT body, not the table.
    Route upload{"/api/uploads/", {"GET", "PUT", "DELETE"}, paired, std::numeric_limits<std::size_t>::max(), std::nullopt,
                 [&side](const HttpRequest &r) { return uploadStatus(side, r); }};
    upload.prefix = true;
    upload.openSink = [&side](const HttpRequest &r, HttpResponse &refusal) { return openUpload(side, r, refusal); };
    routes.add(std::move(upload));

    routes.add({"/api/pc/pairing", {"GET"}, loopback, small, std::nullopt,
                [&side](const HttpRequest &) { return jsonAnswer(pairingInfo(side)); }});
    // A POST with a JSON body: no form on a web page can send one without the browser asking first.
    routes.add({"/api/pc/pairing/reset", {"POST"}, loopback, small, "application/json",
                [&side](const HttpRequest &) {
                    // Every device loses its way in at once: its connections (downloads, uploads, the relay)
                    // end and the uploads it started go, as the user was told.
                    side.pairing.reset();
                    side.received.forgetDeviceUploads();
                    if (side.dropDevices)
                        side.dropDevices();
                    side.hub.closeDevices();
                    return jsonAnswer(pairingInfo(side));
                }});
    routes.add({"/api/pc/status", {"GET"}, loopback, small, std::nullopt,
                [&side](const HttpRequest &r) { return status(side, r); }});
}

} // namespace norva::server
