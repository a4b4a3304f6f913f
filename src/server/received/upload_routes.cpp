/*
 * Turns HTTP requests into calls on ReceivedFiles, and the outcomes back into JSON answers and
 * status codes. An upload begins with a small JSON POST that yields its id; its bytes then arrive
 * in PUTs, each checked in openUpload before a sink is built around the writer that stores them.
 * Refusals found before the body are answered there, while trouble met during the body is
 * remembered by the writer and becomes an answer in finish. The upload state itself lives in the
 * received files, not here.
 */
#include "server/received/upload_routes.h"

#include "server/net/access_rule.h"
#include "server/net/request_guard.h"
#include "protocol/phone_api.h"
#include "server/received/upload_writer.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

namespace norva::server::received {

namespace {

namespace fs = std::filesystem;
namespace phone = protocol::phone;
using nlohmann::json;

// Holds references only, so copies are cheap, and both objects must outlive each route that
// captured one.
struct UploadSide
{
    ReceivedFiles &received;
    TransferBoard &board;
};

// The headers as they arrive, in lower case.
const std::string uploadOffset = asciiLower(phone::uploadOffsetHeader);
const std::string uploadDigest = asciiLower(phone::uploadDigestHeader);

// The offset is whatever `received` holds in the copy passed in; uploadStatus first replaces it
// with the partial file's size on disk.
json uploadJson(const ReceivedFiles::Upload &upload)
{
    return {{phone::uploadKeyId, upload.id},
            {phone::uploadKeyName, upload.name},
            {phone::uploadKeySize, upload.size},
            {phone::uploadKeyOffset, upload.received}};
}

// An upload that landed: the answer to its final PUT, given again to whoever asks for it.
HttpResponse landedAnswer(const ReceivedFiles::Landed &landed)
{
    return jsonAnswer({{phone::uploadKeyDone, true},
                       {phone::uploadKeyName, landed.name},
                       {phone::uploadKeySize, landed.size},
                       {phone::uploadKeyVerified, landed.verified}});
}

HttpResponse notWritable()
{
    return jsonError(403, "the PC cannot write to its received folder (is it read-only?)");
}

HttpResponse startUpload(const UploadSide &side, const HttpRequest &request)
{
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // check catches.
    const auto body = json::parse(request.body, nullptr, false);
    const auto name = phone::uploadKeyName;
    const auto size = phone::uploadKeySize;
    // The order matters: `body` is const, so a key may be read only once contains() has found it.
    // The unsigned test turns away -1 and 1.5, while 0 passes.
    if (body.is_discarded() || !body.is_object() || !body.contains(name) || !body[name].is_string() ||
        !body.contains(size) || !body[size].is_number_unsigned())
        return jsonError(400, "expected {\"name\": text, \"size\": bytes}");
    ReceivedFiles::Refusal why = ReceivedFiles::Refusal::None;
    // The loopback test decides `fromDevice`: uploads begun on this computer are not among those a
    // new pairing forgets.
    const auto upload = side.received.start(body[name].get<std::string>(), body[size].get<std::uint64_t>(),
                                            deviceKey(request.peer), !isLoopbackAddress(request.peer), why);
    if (upload)
        return jsonAnswer(uploadJson(*upload), 201);
    switch (why) {
    case ReceivedFiles::Refusal::NoSpace:
        return jsonError(507, "not enough free space on the PC for this file");
    case ReceivedFiles::Refusal::NotWritable:
        return notWritable();
    case ReceivedFiles::Refusal::TooMany:
        return jsonError(429, phone::tooManyUploads);
    default:
        return jsonError(400, "this file name cannot be used");
    }
}

// One PUT of an upload, as the routes table streams it: the writer stores, the board shows it moving.
class UploadSink : public BodySink
{
public:
    UploadSink(std::unique_ptr<ReceivedFiles::Writer> writer, std::shared_ptr<TransferProgress> progress)
        : writer(std::move(writer)), progress(std::move(progress))
    {
    }

    // The body is read straight into the writer's own buffer; write() recognises such bytes and
    // can hash them in the background without a copy.
    std::span<char> piece() override { return writer->piece(); }

    bool write(const char *data, std::size_t size) override
    {
        // False only stops the body. The writer has noted the reason, and finish() turns it into
        // the answer.
        if (!writer->write(data, size))
            return false;
        progress->done = writer->upload().received;
        return true;
    }

    HttpResponse finish(bool complete) override { return answerOf(writer->finish(complete)); }

private:
    static HttpResponse answerOf(const ReceivedFiles::Writer::Result &result)
    {
        using Outcome = ReceivedFiles::Writer::Outcome;
        switch (result.outcome) {
        case Outcome::Partial:
            return jsonAnswer({{phone::uploadKeyDone, false}, {phone::uploadKeyOffset, result.offset}});
        case Outcome::Landed:
            return landedAnswer(result.landed);
        case Outcome::Gone:
            return jsonError(410, "this upload is no longer open: it was cancelled or finished");
        // Unlike the 409 for a wrong offset in openUpload, this one carries no offset to continue
        // from.
        case Outcome::Superseded:
            return jsonError(409, "a newer request continues this upload");
        case Outcome::TooLong:
            return jsonError(413, "more bytes than the upload's size");
        case Outcome::DiskFull:
            return jsonError(507, "the PC's disk is full: the file could not be stored");
        case Outcome::NotWritable:
            return notWritable();
        // The writer has already cancelled the upload by now, so the phone has to start a new one
        // rather than resume.
        case Outcome::Damaged:
            return jsonError(422, "the file arrived damaged: its SHA-256 differs from the phone's, so it was not saved");
        case Outcome::Unnamed:
            break;
        }
        return jsonError(500, "the file could not be given its name");
    }

    // Owned here, so destroying the sink also ends the PUT: the writer's destructor waits for
    // hashing still under way and then releases its claim.
    std::unique_ptr<ReceivedFiles::Writer> writer;
    std::shared_ptr<TransferProgress> progress;
};

// The SHA-256 named in an Upload-Digest header ("sha-256=<base64>", or with the value between colons as
// structured fields write it); nothing when it names none.
std::optional<std::string> sha256Digest(std::string_view header)
{
    // Takes one comma-separated entry per turn. For "sha-512=abc, sha-256=:xyz=:" the first entry
    // is skipped, the second loses its leading space and then its colons, and "xyz=" is returned.
    while (!header.empty()) {
        const auto comma = header.find(',');
        std::string_view entry = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        // The first "=" separates name from value, so the "=" that pads the base64 stays in the
        // value.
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
    // 43 characters carry 258 bits for a 256-bit hash, so the last one's two low bits must be
    // zero: "E" (4) passes, "F" (5) does not. The writer compares digests as text, so another
    // spelling of the same hash would count as damage and cancel the upload.
    return alphabet.find(value[42]) % 4 == 0;
}

// Decimal digits only, as a number: what an offset or a length header must be.
std::optional<std::uint64_t> decimal(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checking `end` refuses "12a", and `ec` refuses a number too large for 64 bits. Leading zeros
    // still pass.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::unique_ptr<BodySink> openUpload(const UploadSide &side, const HttpRequest &request, HttpResponse &refusal)
{
    const std::string id = request.path.substr(std::string_view(phone::uploadRoute).size());
    // A digest the PC cannot read is the phone's mistake, not damage: the upload stays.
    const auto digest = sha256Digest(request.header(uploadDigest));
    // Tested before openWriter, so a bad header does not take the upload over from a PUT under
    // way. An id no longer open skips this, so that a landed upload still gets its landed answer.
    if (digest && !isSha256Base64(*digest) && side.received.find(id)) {
        refusal = jsonError(400, "Upload-Digest: sha-256 must be the standard base64 of 32 bytes");
        return nullptr;
    }
    // "0123" is no offset the PC would give: only the number exactly as the PC writes it.
    auto from = decimal(request.header(uploadOffset));
    // "0123" parses as 123, which prints as "123" and differs, so the offset is dropped. An empty
    // offset matches no held size, and openWriter answers WrongOffset.
    if (from && std::to_string(*from) != request.header(uploadOffset))
        from.reset();
    // Without a readable length the early size check is skipped, and the writer's own check on
    // each write sets the limit. Once this succeeds, any older PUT has lost the upload.
    auto opening = side.received.openWriter(id, from, decimal(request.header("content-length")), digest,
                                            request.interrupt);
    using Refused = ReceivedFiles::OpenRefusal;
    switch (opening.refused) {
    case Refused::None:
        break;
    case Refused::Unknown:
        refusal = jsonError(404, "no such upload");
        return nullptr;
    case Refused::Landed: // its answer was lost on the way, and the phone asks again
        refusal = landedAnswer(*opening.landed);
        return nullptr;
    case Refused::WrongOffset:
        // The held size goes along, so the phone can resume from there without asking first.
        refusal = jsonAnswer({{phone::errorKey, "the upload continues from another offset"},
                              {phone::uploadKeyOffset, opening.held}},
                             409);
        return nullptr;
    case Refused::TooLong:
        refusal = jsonError(413, "more bytes than the upload's size");
        return nullptr;
    case Refused::NoSpace:
        refusal = jsonError(507, "not enough free space on the PC for this file");
        return nullptr;
    case Refused::NotWritable:
        refusal = notWritable();
        return nullptr;
    }
    const auto &upload = opening.writer->upload();
    // A resumed upload starts with what is already stored: with 600 of 1000 bytes held, it is
    // added at 600.
    auto progress = side.board.add(upload.name, "upload", request.peer, upload.size, upload.received);
    return std::make_unique<UploadSink>(std::move(opening.writer), std::move(progress));
}

HttpResponse uploadStatus(const UploadSide &side, const HttpRequest &request)
{
    const std::string id = request.path.substr(std::string_view(phone::uploadRoute).size());
    if (request.method == "DELETE") {
        if (!side.received.cancel(id))
            return jsonError(404, "no such upload");
        HttpResponse gone;
        gone.status = 204;
        return gone;
    }
    // A copy, so correcting `received` below leaves the stored upload untouched.
    auto upload = side.received.find(id);
    if (!upload) {
        const auto landed = side.received.landedUpload(id);
        return landed ? landedAnswer(*landed) : jsonError(404, "no such upload");
    }
    std::error_code ec;
    // The size on disk is also what openWriter compares an offset with, so the offset reported
    // here is one a PUT can continue from, provided nothing is written in between.
    const std::uint64_t held = fs::file_size(side.received.partialPath(id), ec);
    upload->received = ec ? 0 : held; // a partial file gone meanwhile holds nothing
    return jsonAnswer(uploadJson(*upload));
}

} // namespace

void addRoutes(Routes &routes, ReceivedFiles &received, TransferBoard &board)
{
    // Captured by value below, since this local is gone when the handlers run.
    const UploadSide side{received, board};
    const auto paired = Access::Paired;
    const std::size_t small = 16 * 1024;
    routes.add({phone::uploadsRoute, {"POST"}, paired, small, "application/json",
                [side](const HttpRequest &r) { return startUpload(side, r); }});
    // The upload's own size bounds a PUT body, not the table.
    Route upload{phone::uploadRoute, {"GET", "PUT", "DELETE"}, paired, std::numeric_limits<std::size_t>::max(), std::nullopt,
                 [side](const HttpRequest &r) { return uploadStatus(side, r); }};
    // The upload's id follows the route in the path, and the handlers cut the route off to get it.
    upload.prefix = true;
    upload.openSink = [side](const HttpRequest &r, HttpResponse &refusal) { return openUpload(side, r, refusal); };
    routes.add(std::move(upload));
}

} // namespace norva::server::received
