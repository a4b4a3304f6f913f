// One PUT's hold on an upload, handed out by ReceivedFiles::openWriter: the claim (a newer PUT takes it
// over, and this one then writes nothing more), the partial file written at the offset the PUT continues
// from, the running SHA-256 of what it writes, and the landing once every byte is in. It says what happened
// in its own terms; the routes say it in HTTP.
#pragma once

#include "server/platform/files.h"
#include "server/received/received_files.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norva::server {

class ReceivedFiles::Writer
{
public:
    Writer(ReceivedFiles &files, Upload upload, std::uint64_t generation, std::optional<std::string> digest);
    ~Writer(); // the PUT ended: the claim goes
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    const Upload &upload() const { return current; }
    // Where to read the next bytes of the body: one of the writer's two pieces, the other one meanwhile
    // being hashed on the hash line. Bytes written from it are written and hashed without a copy.
    static constexpr std::size_t pieceBytes = 256 * 1024;
    std::span<char> piece();
    // Stores the next bytes; false when they cannot be (see finish() for why): the PUT stops. Bytes in
    // the last piece() are hashed on the hash line while the next ones arrive; others at once.
    bool write(const char *data, std::size_t size);

    enum class Outcome
    {
        Partial,     // what arrived is stored; `offset` says how much the upload holds
        Landed,      // the file took its name (`landed`), now or by a retry meanwhile
        Gone,        // cancelled, or forgotten by a new pairing, while this PUT was open
        Superseded,  // a newer PUT continues the upload
        TooLong,     // more bytes than the upload's size
        DiskFull,
        NotWritable,
        Damaged,     // its SHA-256 differs from the phone's: not saved, and the upload is given up
        Unnamed,     // it could not be given its name
    };
    struct Result
    {
        Result(Outcome outcome, std::uint64_t offset = 0, Landed landed = {})
            : outcome(outcome), offset(offset), landed(std::move(landed))
        {
        }
        Outcome outcome;
        std::uint64_t offset; // what the upload holds (its size, once landed)
        Landed landed;
    };
    // The body ended (`complete`) or the PUT was abandoned. With every byte in, the file is flushed and
    // lands: this may take long, and never runs on the connections' thread.
    Result finish(bool complete);

private:
    Result storeFailure() const;
    // Waits until every piece given to the hash line is hashed.
    void settle();
    std::optional<std::array<std::uint8_t, 32>> wholeDigest();

    ReceivedFiles &files;
    Upload current;
    std::uint64_t generation;
    PartialFile out;
    std::optional<std::string> digest; // the phone's SHA-256 of the whole file, in base64
    std::shared_ptr<RunningHash> hash;
    std::array<std::vector<char>, 2> pieces;
    std::array<std::uint64_t, 2> hashing{}; // each piece's ticket on the hash line, while it is hashed
    std::size_t next = 0;                   // the piece piece() gives
    bool tooLong = false;
    bool superseded = false;
    bool failed = false;
};

} // namespace norva::server
