#include "server/received/upload_routes.h"

#include "server/net/access_rule.h"
#include "server/net/request_guard.h"
#include "server/platform/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace norva::server::received {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct UploadSide
{
    ReceivedFiles &received;
    TransferBoard &board;
};

json uploadJson(const ReceivedFiles::Upload &upload)
{
    return {{"id", upload.id}, {"name", upload.name}, {"size", upload.size}, {"offset", upload.received}};
}

// An upload that landed: the answer to its final PUT, given again to whoever asks for it.
HttpResponse landedAnswer(const ReceivedFiles::Landed &landed)
{
    return jsonAnswer({{"done", true}, {"name", landed.name}, {"size", landed.size}, {"verified", landed.verified}});
}

HttpResponse startUpload(const UploadSide &side, const HttpRequest &request)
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
    UploadSink(const UploadSide &side, ReceivedFiles::Upload upload, std::uint64_t generation,
               std::shared_ptr<TransferProgress> progress, std::optional<std::string> digest)
        : side(side), upload(std::move(upload)), generation(generation), progress(std::move(progress)),
          out(side.received.partialPath(this->upload.id)), digest(std::move(digest))
    {
        // The hash goes on from where the last PUT left it (one that broke off, or is still open but no longer
        // writes). After a restart of the server there is none: the whole file is then hashed once it is
        // complete, on the worker, never here on the connections' thread.
        hash = side.received.hashAt(this->upload.id, this->upload.received);
        if (!hash && this->upload.received == 0) {
            hash = std::make_shared<RunningHash>();
            side.received.setHash(this->upload.id, hash);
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
        if (hash && !hash->finished()) {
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
        // Landed meanwhile (by a retry of this PUT): the same answer. Cancelled while this request was open:
        // whatever it may have written goes.
        if (!side.received.find(upload.id)) {
            if (const auto landed = side.received.landedUpload(upload.id))
                return landedAnswer(*landed);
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
            if (digest) {
                if (const auto ours = wholeDigest()) {
                    if (base64(ours->data(), ours->size()) != *digest) {
                        side.received.cancel(upload.id);
                        return jsonError(422, "the file arrived damaged: its SHA-256 differs from the phone's, so "
                                              "it was not saved");
                    }
                    verified = true;
                }
            }
            if (const auto name = side.received.complete(upload.id, verified))
                return jsonAnswer({{"done", true}, {"name", *name}, {"size", upload.size}, {"verified", verified}});
            if (const auto landed = side.received.landedUpload(upload.id)) // by a retry, meanwhile
                return landedAnswer(*landed);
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

    // The SHA-256 of the whole file: the running hash when it covers every byte (finished once, whichever
    // request asks first), else the partial file read back and hashed, on the worker that finishes the
    // upload. Nothing when it cannot be read: the file can still land, unverified.
    std::optional<std::array<std::uint8_t, 32>> wholeDigest()
    {
        if (!hash || hash->upTo != upload.size) {
            try {
                hash = hashOfFirst(side.received.partialPath(upload.id), upload.size);
            } catch (const std::exception &) {
                hash = nullptr;
            }
            if (!hash)
                return std::nullopt;
            side.received.setHash(upload.id, hash);
        }
        return hash->digest();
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

    const UploadSide &side;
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
        if (!equalsIgnoringCase(entry.substr(0, equals), "sha-256"))
            continue;
        std::string_view value = entry.substr(equals + 1);
        if (value.size() >= 2 && value.front() == ':' && value.back() == ':')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

// The base64 of 32 bytes as encoders write it: 43 characters, the last one's low bits clear, and one "=".
bool isSha256Base64(std::string_view value)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (value.size() != 44 || value.back() != '=')
        return false;
    for (std::size_t i = 0; i < 43; ++i)
        if (alphabet.find(value[i]) == std::string_view::npos)
            return false;
    return alphabet.find(value[42]) % 4 == 0;
}

std::unique_ptr<BodySink> openUpload(const UploadSide &side, const HttpRequest &request, HttpResponse &refusal)
{
    const std::string id = request.path.substr(std::string_view("/api/uploads/").size());
    const auto upload = side.received.find(id);
    if (!upload) {
        // Landed already: its answer was lost on the way, and the phone asks again.
        const auto landed = side.received.landedUpload(id);
        refusal = landed ? landedAnswer(*landed) : jsonError(404, "no such upload");
        return nullptr;
    }
    // A digest the PC cannot read is the phone's mistake, not damage: the upload stays.
    const auto digest = sha256Digest(request.header("upload-digest"));
    if (digest && !isSha256Base64(*digest)) {
        refusal = jsonError(400, "Upload-Digest: sha-256 must be the standard base64 of 32 bytes");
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
    // The room an upload was promised lapses while it idles: whatever it still owes must fit now.
    // (An upload that holds every byte needs no room: only its final PUT is left.)
    ReceivedFiles::Refusal why = ReceivedFiles::Refusal::None;
    if (held < upload->size && !side.received.roomFor(id, upload->size - held, why)) {
        refusal = why == ReceivedFiles::Refusal::NoSpace
                      ? jsonError(507, "not enough free space on the PC for this file")
                      : jsonError(403, "the PC cannot write to its received folder (is it read-only?)");
        return nullptr;
    }
    auto current = *upload;
    current.received = held;
    const std::uint64_t generation = side.received.claim(id, request.interrupt);
    auto progress = side.board.add(current.name, "upload", request.peer, current.size, held);
    return std::make_unique<UploadSink>(side, current, generation, std::move(progress), digest);
}

HttpResponse uploadStatus(const UploadSide &side, const HttpRequest &request)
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
    if (!upload) {
        const auto landed = side.received.landedUpload(id);
        return landed ? landedAnswer(*landed) : jsonError(404, "no such upload");
    }
    std::error_code ec;
    const std::uint64_t held = fs::file_size(side.received.partialPath(id), ec);
    upload->received = ec ? 0 : held; // a partial file gone meanwhile holds nothing
    return jsonAnswer(uploadJson(*upload));
}

} // namespace

void addRoutes(Routes &routes, ReceivedFiles &received, TransferBoard &board)
{
    const UploadSide side{received, board};
    const auto paired = Access::Paired;
    const std::size_t small = 16 * 1024;
    routes.add({"/api/uploads", {"POST"}, paired, small, "application/json",
                [side](const HttpRequest &r) { return startUpload(side, r); }});
    // The upload's own size bounds a PUT body, not the table.
    Route upload{"/api/uploads/", {"GET", "PUT", "DELETE"}, paired, std::numeric_limits<std::size_t>::max(), std::nullopt,
                 [side](const HttpRequest &r) { return uploadStatus(side, r); }};
    upload.prefix = true;
    upload.openSink = [side](const HttpRequest &r, HttpResponse &refusal) { return openUpload(side, r, refusal); };
    routes.add(std::move(upload));
}

} // namespace norva::server::received
