#include "server/received/upload_writer.h"

#include "server/platform/sha256.h"

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

namespace norva::server {

namespace {

namespace fs = std::filesystem;

// A hash of the first `bytes` of a partial file, read back; nothing when they cannot be read.
std::shared_ptr<RunningHash> hashOfFirst(const fs::path &path, std::uint64_t bytes)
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

} // namespace

ReceivedFiles::Opening ReceivedFiles::openWriter(const std::string &id, std::optional<std::uint64_t> from,
                                                 std::optional<std::uint64_t> declaredLength,
                                                 std::optional<std::string> digest, std::function<void()> stopWriter)
{
    Opening opening;
    const auto upload = find(id);
    if (!upload) {
        opening.landed = landedUpload(id);
        opening.refused = opening.landed ? OpenRefusal::Landed : OpenRefusal::Unknown;
        return opening;
    }
    std::error_code ec;
    const std::uint64_t held = fs::file_size(partialPath(id), ec);
    opening.held = ec ? 0 : held;
    if (ec || from != held) {
        opening.refused = OpenRefusal::WrongOffset;
        return opening;
    }
    if (held > upload->size || (declaredLength && *declaredLength > upload->size - held)) {
        opening.refused = OpenRefusal::TooLong;
        return opening;
    }
    // The room an upload was promised lapses while it idles: whatever it still owes must fit now. (An
    // upload that holds every byte needs no room: only its final PUT is left.)
    Refusal why = Refusal::None;
    if (held < upload->size && !roomFor(id, upload->size - held, why)) {
        opening.refused = why == Refusal::NoSpace ? OpenRefusal::NoSpace : OpenRefusal::NotWritable;
        return opening;
    }
    Upload current = *upload;
    current.received = held;
    const std::uint64_t generation = claim(id, std::move(stopWriter));
    opening.writer = std::make_unique<Writer>(*this, std::move(current), generation, std::move(digest));
    return opening;
}

ReceivedFiles::Writer::Writer(ReceivedFiles &files, Upload upload, std::uint64_t generation,
                              std::optional<std::string> digest)
    : files(files), current(std::move(upload)), generation(generation), out(files.partialPath(current.id)),
      digest(std::move(digest))
{
    // The hash goes on from where the last PUT left it (one that broke off, or is still open but no longer
    // writes). After a restart of the server there is none: the whole file is then hashed once it is
    // complete, on the worker, never here on the connections' thread.
    hash = files.hashAt(current.id, current.received);
    if (!hash && current.received == 0) {
        hash = std::make_shared<RunningHash>();
        files.setHash(current.id, hash);
    }
}

ReceivedFiles::Writer::~Writer()
{
    settle(); // the hash line reads the pieces until then
    files.release(current.id, generation);
}

std::span<char> ReceivedFiles::Writer::piece()
{
    std::vector<char> &chosen = pieces[next];
    files.hashing.waitFor(std::exchange(hashing[next], 0)); // hashed from its last use
    if (chosen.empty())
        chosen.resize(pieceBytes);
    return chosen;
}

void ReceivedFiles::Writer::settle()
{
    for (std::uint64_t &ticket : hashing)
        files.hashing.waitFor(std::exchange(ticket, 0));
}

bool ReceivedFiles::Writer::write(const char *data, std::size_t size)
{
    if (current.received + size > current.size) {
        tooLong = true;
        return false;
    }
    // A newer PUT of the same upload took over: this one stops at once, and writes nothing more. (The check
    // and the write happen on the connections' thread, where a newer PUT claims the upload.)
    if (!files.holds(current.id, generation)) {
        superseded = true;
        return false;
    }
    // Written at the offset the PUT continues from, whatever else happened to the file meanwhile.
    if (!out.writeAt(current.received, data, size)) {
        failed = true;
        return false;
    }
    if (hash && !hash->finished()) {
        // `upTo` counts what is handed to the hash: the line hashes it before anything handed later.
        hash->upTo = current.received + size;
        std::vector<char> &given = pieces[next];
        if (!given.empty() && data >= given.data() && data + size <= given.data() + given.size()) {
            hashing[next] = files.hashing.add([sha = hash, data, size] { sha->sha.update(data, size); });
            next ^= 1;
        } else {
            settle();
            hash->sha.update(data, size);
        }
    }
    current.received += size;
    return true;
}

ReceivedFiles::Writer::Result ReceivedFiles::Writer::finish(bool complete)
{
    settle();
    failed = failed || !out.isOpen();
    // Landed meanwhile (by a retry of this PUT): the same answer. Cancelled while this request was open:
    // whatever it may have written goes.
    if (!files.find(current.id)) {
        if (const auto landed = files.landedUpload(current.id))
            return {Outcome::Landed, current.size, *landed};
        files.removeLeftovers(current.id);
        return {Outcome::Gone};
    }
    if (superseded || !files.holds(current.id, generation))
        return {Outcome::Superseded};
    if (failed)
        return storeFailure();
    if (tooLong)
        return {Outcome::TooLong};
    if (!complete || current.received != current.size)
        return {Outcome::Partial, current.received};
    if (!out.flushToDisk())
        return storeFailure();
    // With the phone's SHA-256 of its file, the file lands only when ours is the same. (Without a hash of
    // ours, after a partial file that could not be read back, it lands unverified.)
    bool verified = false;
    if (digest) {
        if (const auto ours = wholeDigest()) {
            if (base64(ours->data(), ours->size()) != *digest) {
                files.cancel(current.id);
                return {Outcome::Damaged};
            }
            verified = true;
        }
    }
    if (const auto name = files.complete(current.id, verified))
        return {Outcome::Landed, current.size, Landed{*name, 0, verified, current.size}};
    if (const auto landed = files.landedUpload(current.id)) // by a retry, meanwhile
        return {Outcome::Landed, current.size, *landed};
    if (!files.find(current.id)) // cancelled, or a new pairing, while it was flushed
        return {Outcome::Gone};
    return {Outcome::Unnamed};
}

// A full disk is said as such; anything else is a file or folder the PC may not write.
ReceivedFiles::Writer::Result ReceivedFiles::Writer::storeFailure() const
{
    return {out.outOfSpace() ? Outcome::DiskFull : Outcome::NotWritable};
}

// The SHA-256 of the whole file: the running hash when it covers every byte (finished once, whichever
// request asks first), else the partial file read back and hashed, on the worker that finishes the upload.
// Nothing when it cannot be read: the file can still land, unverified.
std::optional<std::array<std::uint8_t, 32>> ReceivedFiles::Writer::wholeDigest()
{
    if (!hash || hash->upTo != current.size) {
        try {
            hash = hashOfFirst(files.partialPath(current.id), current.size);
        } catch (const std::exception &) {
            hash = nullptr;
        }
        if (!hash)
            return std::nullopt;
        files.setHash(current.id, hash);
    }
    return hash->digest();
}

} // namespace norva::server
