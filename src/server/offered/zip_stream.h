// A ZIP archive of files on disk, made as it is sent: entries stored as they are (photos and videos do not
// shrink), UTF-8 names, the CRC-32 of each given in a data descriptor after its bytes, ZIP64 where a size, an
// offset or the number of entries needs it. Its exact length is known before the first byte, so the phone's
// download manager can show real progress; nothing is held beyond two buffers and a few bytes per entry.
//
// Read through its own pieces or any buffer, the CRC-32 is that of the very bytes handed out: of bytes in
// its pieces, worked out on a line of its own while they are sent; of bytes read elsewhere, at once. Where
// the writer sends the files' bytes straight from the file to the socket (takeFileRuns()), that line reads
// each file a few MiB ahead of what was sent, from the same open file; a file changed meanwhile then shows as
// a damaged entry, never as a whole one.
#pragma once

#include "server/net/http_types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norva::server {

class SourceFile;

struct ZipEntry
{
    std::filesystem::path path; // the file on disk
    std::string name;           // its name in the archive: a relative path with '/' between parts
    std::uint64_t size = 0;     // what it held when the archive was planned
    std::int64_t modified = 0;  // milliseconds since 1970
};

class ZipStream : public BodySource
{
public:
    explicit ZipStream(std::vector<ZipEntry> entries);
    ~ZipStream() override;

    // The archive's length in bytes, exactly.
    std::uint64_t length() const { return total; }

    // One of its two pieces, once the CRC-32s of the bytes it held last are done.
    static constexpr std::size_t pieceBytes = 128 * 1024;
    std::span<char> piece() override;
    // Up to `capacity` next bytes of the archive into `out`; 0 at its end. False when a file cannot be read
    // as planned (gone, or not the size it had): the archive cannot be finished and the download must fail.
    bool read(char *out, std::size_t capacity, std::size_t &produced) override;

    // Before the first read(): the files' bytes are then given as runs of their open files, read() gives
    // the framing between them, and piece() is always the same one (the other serves the checksums).
    bool takeFileRuns() override;
    std::optional<FileRun> fileRun() override;
    bool sentFromFile(std::uint64_t bytes) override;
    // Not while an entry's descriptor waits for its CRC-32 from the line.
    bool ready(std::function<void()> wake) override;

    // How far ahead of what was sent the checksum line may read the files, and in jobs of how much.
    static constexpr std::uint64_t aheadBytes = 4 * 1024 * 1024;
    static constexpr std::uint64_t aheadJobBytes = 1024 * 1024;
    static constexpr std::size_t aheadFiles = 3; // each an open file

private:
    enum class Part { LocalHeader, Data, Descriptor, Central, End, Done };
    std::string localHeader(std::size_t index) const;
    std::string descriptor(std::size_t index) const;
    std::string centralHeader(std::size_t index) const;
    std::string endRecords() const;
    bool openCurrent();
    bool stillPlannedSize() const;
    void closeCurrent();
    bool readCurrent(char *out, std::size_t capacity, std::size_t &produced);
    // Adds these bytes of the current entry to its CRC-32: on the line when they are in the piece handed out
    // last, else now.
    void checksum(const char *data, std::size_t size, bool inPiece);
    // The current entry's bytes are all out: false when it cannot be closed as planned.
    bool finishData();
    // Its descriptor, once the line has its CRC-32 (waiting for it here when it has not): false when the
    // line could not read the file whole.
    bool takeChecksum();
    // Opens files and queues their checksums until the line is aheadBytes ahead of what was sent.
    void readAhead();
    void settle();

    // What the checksum line writes; shared with its jobs, so that an archive given up does not wait for
    // them.
    struct Checksums
    {
        std::vector<std::uint32_t> crcs; // each entry's, written by the line until its last job is done
        std::vector<char> failed;        // each entry's: its file could not be read whole
        std::vector<char> buffer;        // where files are read for their checksums
        std::atomic<bool> givenUp{false};
        std::mutex waking;               // over `wake`, which the archive clears as it goes
        std::function<void()> wake;
    };
    // An entry whose file is open and whose checksum is queued, at least in part.
    struct Ahead
    {
        std::size_t index = 0;
        std::shared_ptr<SourceFile> file; // none: it could not be opened as planned
        std::uint64_t queued = 0;         // its first bytes whose checksum is queued
        std::uint64_t ticket = 0;         // its last job's
    };

    std::vector<ZipEntry> entries;
    std::vector<std::uint64_t> offsets; // where each entry's local header starts
    std::shared_ptr<Checksums> sums;
    std::uint64_t centralStart = 0;
    std::uint64_t centralSize = 0;
    std::uint64_t total = 0;

    Part part = Part::LocalHeader;
    std::size_t index = 0;
    std::string pending; // a header being handed out
    std::size_t pendingAt = 0;
    std::uint64_t dataLeft = 0;
    std::shared_ptr<SourceFile> current; // the file of the entry being read
    std::array<std::vector<char>, 2> pieces;
    std::array<std::uint64_t, 2> checksumming{}; // each piece's last ticket on the line
    std::size_t next = 0;                         // the piece piece() gives
    std::uint64_t entryDone = 0;                  // the ticket after which the current entry's CRC is whole

    bool runs = false;          // the files' bytes go out as runs
    std::deque<Ahead> ahead;    // the current entry first, while its bytes go out
    std::uint64_t unsent = 0;   // bytes whose checksum is queued and that did not go out yet
    bool checksumPending = false; // the current entry's descriptor waits for the line's job of:
    std::uint64_t checksumTicket = 0;
};

// The length the archive of `entries` will have, without making it.
std::uint64_t zipLength(const std::vector<ZipEntry> &entries);

} // namespace norva::server
