// A ZIP archive of files on disk, made as it is sent: entries stored as they are (photos and videos do not
// shrink), UTF-8 names, the CRC-32 of each computed from the very bytes sent and given in a data descriptor
// after them, ZIP64 where a size, an offset or the number of entries needs it. Its exact length is known
// before the first byte, so the phone's download manager can show real progress; nothing is held beyond two
// buffers and four bytes per entry. Bytes read into its own pieces are checksummed on a line of their own
// while they are sent; bytes read elsewhere, at once.
#pragma once

#include "server/net/http_types.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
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
    void settle();

    std::vector<ZipEntry> entries;
    std::vector<std::uint64_t> offsets; // where each entry's local header starts
    std::vector<std::uint32_t> crcs; // each entry's, written by the line until its last job is done
    std::uint64_t centralStart = 0;
    std::uint64_t centralSize = 0;
    std::uint64_t total = 0;

    Part part = Part::LocalHeader;
    std::size_t index = 0;
    std::string pending; // a header being handed out
    std::size_t pendingAt = 0;
    std::uint64_t dataLeft = 0;
    std::unique_ptr<SourceFile> current; // the file of the entry being read
    std::array<std::vector<char>, 2> pieces;
    std::array<std::uint64_t, 2> checksumming{}; // each piece's last ticket on the line
    std::size_t next = 0;                         // the piece piece() gives
    std::uint64_t entryDone = 0;                  // the ticket after which the current entry's CRC is whole
};

// The length the archive of `entries` will have, without making it.
std::uint64_t zipLength(const std::vector<ZipEntry> &entries);

} // namespace norva::server
