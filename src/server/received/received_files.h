// The files phones send: uploads stored as partial files until their last byte is flushed, resumable across
// restarts, then given a free name in the received folder.
#pragma once

#include "server/net/signal.h"
#include "server/platform/sha256.h"
#include "server/platform/hash_line.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::server {

// A name from a phone made safe for the received folder; nothing when nothing usable is left.
std::optional<std::string> safeFileName(std::string_view name);
// `name`, or "name (1).ext", "name (2).ext", ... whichever is free in `folder`; the name before its
// extension is shortened (on a character boundary) where the system could not hold it with what is added.
std::filesystem::path freeNameIn(const std::filesystem::path &folder, const std::string &name);

// A SHA-256 under way, and how many bytes of its file it covers. Fed by one writer at a time; finished once,
// however many requests ask for the digest.
struct RunningHash
{
    Sha256 sha;
    std::uint64_t upTo = 0;

    bool finished() const { return result.has_value(); }
    std::array<std::uint8_t, 32> digest()
    {
        std::lock_guard lock(finishing);
        if (!result)
            result = sha.finish();
        return *result;
    }

private:
    std::mutex finishing;
    std::optional<std::array<std::uint8_t, 32>> result;
};

class ReceivedFiles
{
public:
    // Creates the folder when missing, forgets partial files older than a day, and takes up the others.
    // `clock` (milliseconds since 1970) stamps the files that land; unset, the system's.
    explicit ReceivedFiles(std::filesystem::path folder, std::function<std::int64_t()> clock = nullptr);

    const std::filesystem::path &folder() const { return root; }

    struct Upload
    {
        std::string id;
        std::string name; // the safe name asked for
        std::uint64_t size = 0;
        std::uint64_t received = 0;
        std::uint64_t generation = 0; // which PUT may write: the newest
        // Who started it: the device (its address, or its /64), and whether that is another device rather
        // than a program on this computer.
        std::string owner;
        bool fromDevice = false;
        int writers = 0; // PUTs under way
        std::chrono::steady_clock::time_point touched; // started, or a PUT of it began or ended
        std::function<void()> stopWriter; // stops the newest PUT's wait for its body, while it lasts
        // The SHA-256 of the bytes written so far: kept between its PUTs, and shared with the one writing.
        std::shared_ptr<RunningHash> hash;
    };
    enum class Refusal
    {
        None,
        BadName,
        NoSpace,
        NotWritable, // the received folder refuses new files (read-only, or no permission)
        TooMany, // the device has `maxOpenPerDevice` uploads open, all of them recently active
    };
    // Uploads one device may have open at once. A phone's page sends a few at a time; at the cap, the
    // device's upload left alone the longest gives way if nothing happened to it for `idleBeforeReplaced`.
    static constexpr std::size_t maxOpenPerDevice = 32;
    static constexpr std::chrono::minutes idleBeforeReplaced{10};
    // A new upload from `owner` (see Upload); the partial file exists from now on. Refused when the disk,
    // with the bytes still owed to the uploads already open and a little headroom, cannot hold it.
    std::optional<Upload> start(std::string_view name, std::uint64_t size, const std::string &owner,
                                bool fromDevice, Refusal &why);
    std::optional<Upload> find(const std::string &id) const;
    // Whether the disk holds `bytes` more for the upload `id`, beside what the other uploads under way are
    // still owed and a little headroom. Why not, in `why`.
    bool roomFor(const std::string &id, std::uint64_t bytes, Refusal &why) const;
    std::filesystem::path partialPath(const std::string &id) const;
    struct Landed
    {
        std::string name;
        std::int64_t at = 0; // milliseconds since 1970; later for each file that lands
        bool verified = false;
        std::uint64_t size = 0;
    };
    // The one PUT that writes an upload now (see upload_writer.h). Nothing, and why, in `refused`.
    class Writer;
    enum class OpenRefusal
    {
        None,
        Unknown,     // no such upload
        Landed,      // it landed already (its answer was lost on the way): `landed` says as what
        WrongOffset, // the PUT does not continue from what the partial file holds (`held`)
        TooLong,     // more bytes than the upload's size
        NoSpace,     // the disk cannot hold what it still owes
        NotWritable,
    };
    struct Opening
    {
        std::unique_ptr<Writer> writer;
        OpenRefusal refused = OpenRefusal::None;
        std::uint64_t held = 0;
        std::optional<Landed> landed;
    };
    // A PUT of the upload `id` that continues from `from` (nothing: an offset that is no number) with at
    // most `declaredLength` bytes, takes the upload over: an older PUT still open stops at once (through the
    // `stopWriter` it gave) and writes nothing more. `digest`: the phone's SHA-256 of the whole file
    // (base64), which the file must match to land.
    Opening openWriter(const std::string &id, std::optional<std::uint64_t> from,
                       std::optional<std::uint64_t> declaredLength, std::optional<std::string> digest,
                       std::function<void()> stopWriter = nullptr);

    // Every byte is in and flushed: the partial file takes its final name. Returns that name. `verified`:
    // its SHA-256 matched the one the phone gave.
    std::optional<std::string> complete(const std::string &id, bool verified = false);
    // The phone gave the upload up: it is forgotten (a PUT still writing stops) and its partial file goes.
    // False for an unknown upload.
    bool cancel(const std::string &id);
    // A writer that stopped removes what it may have recreated of an upload cancelled meanwhile; the files
    // of an upload still known stay.
    void removeLeftovers(const std::string &id);
    // Every upload that another device started is forgotten, its partial file gone (a new pairing).
    void forgetDeviceUploads();

    std::vector<Landed> landedSince(std::int64_t since) const;
    // The upload `id` landed (in the last day, before a restart too): what it landed as. A phone whose answer
    // was lost asks again, and must not send the file a second time.
    std::optional<Landed> landedUpload(const std::string &id) const;
    // A file landed; on the thread that completed it.
    Signal<Landed> fileLanded;

    // Uploads nobody touched for a day are forgotten with their files, and partial files that lost their
    // note go. At start, and then from time to time while new uploads start.
    void sweep();

private:
    friend class Writer;
    // A new PUT takes the upload over (an older connection may not have noticed yet that it broke): returns
    // its generation, 0 for an unknown upload. holds() tells a writer whether it is still the newest.
    // release() says that PUT ended. `stopWriter` stops the new PUT's wait for its body: a PUT taken over ends
    // at once with its answer, so that it holds no buffer (and no connection) for nothing.
    std::uint64_t claim(const std::string &id, std::function<void()> stopWriter = nullptr);
    bool holds(const std::string &id, std::uint64_t generation) const;
    void release(const std::string &id, std::uint64_t generation);
    // The running hash of an upload when it covers exactly its first `offset` bytes; nothing otherwise (after
    // a restart, or a write that failed half way), and the whole file is hashed from the disk once it is
    // complete, on the worker that lands it. Only the newest PUT of an upload writes, writes happen on the
    // connections' thread, and what they write is hashed on the one hash line in that order: one hash
    // serves them all in turn.
    std::shared_ptr<RunningHash> hashAt(const std::string &id, std::uint64_t offset) const;
    void setHash(const std::string &id, std::shared_ptr<RunningHash> hash);

    std::filesystem::path sidecarPath(const std::string &id) const;
    // The note that the upload landed, and as what: written before its file takes its final name.
    std::filesystem::path landedPath(const std::string &id) const;
    void takeUpLandedNotes();
    // With `guard` held; `except`: an upload whose own debt is not counted.
    std::uint64_t bytesStillOwed(const std::string &except = {}) const;
    void forget(std::map<std::string, Upload>::iterator upload);
    static constexpr char partialFolder[] = ".norva-partial";
    std::chrono::steady_clock::time_point lastSweep;
    std::filesystem::path root;
    std::function<std::int64_t()> clock;
    mutable std::mutex guard;
    HashLine hashing; // every writer's running hashes, off the connections' thread
    std::map<std::string, Upload> uploads;
    std::vector<Landed> landed;
    std::map<std::string, Landed> landedUploads; // by upload id, for a day
};

} // namespace norva::server
