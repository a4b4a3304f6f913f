#include "server/offered/zip_stream.h"

#include "server/platform/files.h"
#include "server/platform/hash_line.h"
#include "server/platform/system.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>


namespace norva::server {

namespace {

constexpr std::uint32_t max32 = 0xFFFFFFFFu;

// Where every archive's CRC-32s are worked out while its bytes go out.
HashLine &checksumLine()
{
    static HashLine line;
    return line;
}
constexpr std::uint16_t stored = 0;
// Bit 3: the CRC and sizes follow the data in a descriptor. Bit 11: the names are UTF-8.
constexpr std::uint16_t flags = 0x0008 | 0x0800;
constexpr std::uint16_t zip64Version = 45;
constexpr std::uint16_t plainVersion = 20;

// ZIP numbers are little-endian whatever the machine: the low byte goes first, so the signature
// 0x04034b50 comes out as 50 4b 03 04, "PK" and two numbers.
void put16(std::string &out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void put32(std::string &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put64(std::string &out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// MS-DOS date and time, in the PC's local time as archivers show them; 1980 at the earliest.
std::pair<std::uint16_t, std::uint16_t> dosDateTime(std::int64_t milliseconds)
{
    const std::optional<std::tm> calendar = calendarTime(milliseconds, false);
    // The fallback, 33 and 0, is 1 January 1980 at midnight: month and day count from 1, so a date
    // of 0 would not be valid.
    if (!calendar || calendar->tm_year < 80)
        return {static_cast<std::uint16_t>((1 << 5) | 1), 0};
    const std::tm &local = *calendar;
    // Seven bits hold the year, so it stops at 1980 + 127 = 2107.
    const int year = std::min(local.tm_year - 80, 127);
    const auto date = static_cast<std::uint16_t>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are kept in steps of two. 5 March 2024, 14:30:21 gives the date (44 << 9) | (3 << 5)
    // | 5 = 22629 and the time (14 << 11) | (30 << 5) | 10 = 29642.
    const auto time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return {date, time};
}

bool sizesNeedZip64(const ZipEntry &entry)
{
    return entry.size >= max32;
}
// The extra field of a local header: ZIP64 sizes (zero here: they follow in the descriptor) when needed.
std::size_t localExtraSize(const ZipEntry &entry)
{
    return sizesNeedZip64(entry) ? 4 + 16 : 0;
}
// Signature, CRC and two sizes: 16 bytes, or 24 when the sizes take 64 bits. It must match what
// descriptor() writes.
std::size_t descriptorSize(const ZipEntry &entry)
{
    return sizesNeedZip64(entry) ? 4 + 4 + 16 : 4 + 4 + 8;
}
// The central header's ZIP64 field holds, in this order, only the values too large for their own fields.
std::size_t centralExtraSize(const ZipEntry &entry, std::uint64_t offset)
{
    // A large file at a small offset has two values, 4 + 16 = 20 bytes; a small file past 4 GiB
    // has one, 12 bytes; a large file past 4 GiB has three, 28 bytes.
    const std::size_t values = (sizesNeedZip64(entry) ? 2 : 0) + (offset >= max32 ? 1 : 0);
    return values ? 4 + 8 * values : 0;
}
// The local and the central header both ask with the entry's offset, so they state the same
// version.
std::uint16_t versionNeeded(const ZipEntry &entry, std::uint64_t offset)
{
    return sizesNeedZip64(entry) || offset >= max32 ? zip64Version : plainVersion;
}

struct Layout
{
    std::vector<std::uint64_t> offsets;
    std::uint64_t centralStart = 0;
    std::uint64_t centralSize = 0;
    std::uint64_t total = 0;
    bool zip64End = false;
};

// Adds up the archive without touching the disk. One 10-byte file named "a/b.txt" takes 30 + 7 +
// 10 + 16 = 63 bytes, so the central directory starts at 63; its header takes 46 + 7 = 53, and the
// end record 22, for a total of 138.
Layout layoutOf(const std::vector<ZipEntry> &entries)
{
    Layout layout;
    std::uint64_t at = 0;
    layout.offsets.reserve(entries.size());
    for (const auto &entry : entries) {
        layout.offsets.push_back(at);
        at += 30 + entry.name.size() + localExtraSize(entry) + entry.size + descriptorSize(entry);
    }
    layout.centralStart = at;
    for (std::size_t i = 0; i < entries.size(); ++i)
        at += 46 + entries[i].name.size() + centralExtraSize(entries[i], layout.offsets[i]);
    layout.centralSize = at - layout.centralStart;
    // endRecords() repeats this condition; if the two differed, the archive would be 76 bytes off
    // its announced length.
    layout.zip64End = entries.size() >= 0xFFFF || layout.centralStart >= max32 || layout.centralSize >= max32;
    at += (layout.zip64End ? 56 + 20 : 0) + 22;
    layout.total = at;
    return layout;
}

} // namespace

std::uint64_t zipLength(const std::vector<ZipEntry> &entries)
{
    return layoutOf(entries).total;
}

ZipStream::ZipStream(std::vector<ZipEntry> list) : entries(std::move(list)), sums(std::make_shared<Checksums>())
{
    Layout layout = layoutOf(entries);
    offsets = std::move(layout.offsets);
    centralStart = layout.centralStart;
    centralSize = layout.centralSize;
    total = layout.total;
    sums->crcs.assign(entries.size(), 0); // each CRC-32 starts from 0
    sums->failed.assign(entries.size(), 0);
    if (entries.empty())
        part = Part::End;
}

ZipStream::~ZipStream()
{
    sums->givenUp = true; // what the line still reads ahead for this archive stops at its next block
    {
        const std::lock_guard lock(sums->waking);
        sums->wake = nullptr; // whoever waited is gone with the archive
    }
    settle();             // the line reads the pieces until then
    closeCurrent();
}

std::span<char> ZipStream::piece()
{
    if (runs)
        next = 0; // the framing's; the other one is the checksums' buffer
    checksumLine().waitFor(std::exchange(checksumming[next], 0));
    std::vector<char> &chosen = pieces[next];
    if (chosen.empty())
        chosen.resize(pieceBytes);
    return chosen;
}

void ZipStream::settle()
{
    for (std::uint64_t &ticket : checksumming)
        checksumLine().waitFor(std::exchange(ticket, 0));
}

void ZipStream::checksum(const char *data, std::size_t size, bool inPiece)
{
    std::uint32_t &crc = sums->crcs[index];
    if (!inPiece) {
        checksumLine().waitFor(entryDone); // what the line still owes this entry comes first
        crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef *>(data), size));
        return;
    }
    entryDone = checksumLine().add([&crc, data, size] {
        crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef *>(data), size));
    });
    checksumming[next] = entryDone;
}

std::string ZipStream::localHeader(std::size_t i) const
{
    const ZipEntry &entry = entries[i];
    const auto [date, time] = dosDateTime(entry.modified);
    const bool zip64 = sizesNeedZip64(entry);
    std::string out;
    out.reserve(30 + entry.name.size() + localExtraSize(entry));
    put32(out, 0x04034b50);
    put16(out, versionNeeded(entry, offsets[i]));
    put16(out, flags);
    put16(out, stored);
    put16(out, time);
    put16(out, date);
    put32(out, 0); // the CRC follows the data
    put32(out, zip64 ? max32 : 0);
    put32(out, zip64 ? max32 : 0);
    // The field has 16 bits, so a longer name would be cut here while its bytes still went out
    // whole. folderArchive refuses names above 0xFFFF bytes before it makes the stream.
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, static_cast<std::uint16_t>(localExtraSize(entry)));
    out += entry.name;
    if (zip64) {
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, 0);
        put64(out, 0);
    }
    return out;
}

std::string ZipStream::descriptor(std::size_t i) const
{
    const ZipEntry &entry = entries[i];
    std::string out;
    put32(out, 0x08074b50);
    put32(out, sums->crcs[i]);
    if (sizesNeedZip64(entry)) {
        put64(out, entry.size);
        put64(out, entry.size);
    } else {
        put32(out, static_cast<std::uint32_t>(entry.size));
        put32(out, static_cast<std::uint32_t>(entry.size));
    }
    return out;
}

std::string ZipStream::centralHeader(std::size_t i) const
{
    const ZipEntry &entry = entries[i];
    const auto [date, time] = dosDateTime(entry.modified);
    const bool zip64Sizes = sizesNeedZip64(entry);
    const bool zip64Offset = offsets[i] >= max32;
    const std::size_t extra = centralExtraSize(entry, offsets[i]);
    std::string out;
    out.reserve(46 + entry.name.size() + extra);
    put32(out, 0x02014b50);
    put16(out, static_cast<std::uint16_t>((3 << 8) | zip64Version)); // made on Unix: the mode below counts
    put16(out, versionNeeded(entry, offsets[i]));
    put16(out, flags);
    put16(out, stored);
    put16(out, time);
    put16(out, date);
    put32(out, sums->crcs[i]);
    put32(out, zip64Sizes ? max32 : static_cast<std::uint32_t>(entry.size));
    put32(out, zip64Sizes ? max32 : static_cast<std::uint32_t>(entry.size));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, static_cast<std::uint16_t>(extra));
    put16(out, 0); // no comment
    put16(out, 0); // first disk
    put16(out, 0); // internal attributes
    put32(out, 0100644u << 16); // a regular file, rw-r--r--
    put32(out, zip64Offset ? max32 : static_cast<std::uint32_t>(offsets[i]));
    out += entry.name;
    if (extra) {
        put16(out, 0x0001);
        put16(out, static_cast<std::uint16_t>(extra - 4));
        if (zip64Sizes) {
            put64(out, entry.size);
            put64(out, entry.size);
        }
        if (zip64Offset)
            put64(out, offsets[i]);
    }
    return out;
}

std::string ZipStream::endRecords() const
{
    std::string out;
    const std::uint64_t count = entries.size();
    const bool zip64 = count >= 0xFFFF || centralStart >= max32 || centralSize >= max32;
    if (zip64) {
        const std::uint64_t zip64EndAt = centralStart + centralSize;
        put32(out, 0x06064b50);
        // 56 bytes in all, less the 4-byte signature and this 8-byte size.
        put64(out, 44); // the size of the rest of this record
        put16(out, static_cast<std::uint16_t>((3 << 8) | zip64Version));
        put16(out, zip64Version);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, centralSize);
        put64(out, centralStart);
        put32(out, 0x07064b50); // the locator of the record above
        put32(out, 0);
        put64(out, zip64EndAt);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(centralSize, max32)));
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(centralStart, max32)));
    put16(out, 0);
    return out;
}

// Opens the current entry's file, which must still be a regular file of the size planned. Opened without
// waiting, so that a file swapped for a pipe cannot hold the server.
bool ZipStream::openCurrent()
{
    const ZipEntry &entry = entries[index];
    current = std::make_shared<SourceFile>(entry.path);
    return current->isOpen() && current->size() == entry.size;
}

bool ZipStream::stillPlannedSize() const
{
    return current && current->size() == entries[index].size;
}

void ZipStream::closeCurrent()
{
    current.reset();
}

// Reads the next bytes of the open file at a position worked out from what is left: with 40 of 100
// bytes left, it reads at 60. A short read is fine, as read() comes back for the rest. The caller
// must pass a capacity and a dataLeft above zero, otherwise getting 0 bytes would not mean the
// file had ended.
bool ZipStream::readCurrent(char *out, std::size_t capacity, std::size_t &produced)
{
    const std::uint64_t at = entries[index].size - dataLeft;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, dataLeft));
    const auto got = current->readAt(at, out, want);
    if (!got)
        return false;
    produced = *got;
    return produced > 0; // the file ended before its planned size: it shrank
}

bool ZipStream::takeFileRuns()
{
    if (part != Part::LocalHeader || index != 0 || pendingAt != 0)
        return false; // only before the first read
    runs = true;
    sums->buffer.resize(pieceBytes);
    return true;
}

void ZipStream::readAhead()
{
    while (unsent < aheadBytes) {
        if (!ahead.empty() && !ahead.back().file)
            return; // the archive stops at that entry
        if (ahead.empty() || ahead.back().queued == entries[ahead.back().index].size) {
            // The next entry's file: opened now, and it must still be a regular file of the size planned.
            const std::size_t following = ahead.empty() ? index : ahead.back().index + 1;
            if (following >= entries.size() || ahead.size() >= aheadFiles)
                return;
            Ahead entry{following, std::make_shared<SourceFile>(entries[following].path)};
            if (!entry.file->isOpen() || entry.file->size() != entries[following].size)
                entry.file.reset(); // the archive fails when it comes to this entry
            ahead.push_back(std::move(entry));
            continue;
        }
        Ahead &last = ahead.back();
        const std::uint64_t length = std::min(aheadJobBytes, entries[last.index].size - last.queued);
        last.ticket = checksumLine().add([sums = sums, file = last.file, entry = last.index, from = last.queued,
                                          length] {
            std::uint32_t crc = sums->crcs[entry];
            std::uint64_t at = from;
            while (at < from + length) {
                if (sums->givenUp)
                    return;
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sums->buffer.size(), from + length - at));
                const auto got = file->readAt(at, sums->buffer.data(), want);
                if (!got || *got == 0) { // the file shrank, or cannot be read
                    sums->failed[entry] = 1;
                    return;
                }
                crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef *>(sums->buffer.data()), *got));
                at += *got;
            }
            sums->crcs[entry] = crc;
        });
        last.queued += length;
        unsent += length;
    }
}

std::optional<BodySource::FileRun> ZipStream::fileRun()
{
    if (!runs || part != Part::Data || dataLeft == 0 || ahead.empty())
        return std::nullopt;
    readAhead();
    const std::uint64_t at = entries[index].size - dataLeft;
    // Only bytes the line will have read too: what is sent and what is checksummed are one file's same range.
    const std::uint64_t length = ahead.front().queued - at;
    if (length == 0)
        return std::nullopt;
    return FileRun{current, at, length};
}

bool ZipStream::sentFromFile(std::uint64_t bytes)
{
    if (!runs || part != Part::Data || ahead.empty() || bytes > ahead.front().queued - (entries[index].size - dataLeft))
        return false;
    dataLeft -= bytes;
    unsent -= bytes;
    return dataLeft > 0 || finishData();
}

bool ZipStream::finishData()
{
    // A file that grew since it was planned would not fit its place in the archive either.
    const bool unchanged = stillPlannedSize();
    closeCurrent();
    if (!unchanged)
        return false;
    part = Part::Descriptor;
    pending.clear();
    pendingAt = 0;
    checksumPending = true;
    if (runs) {
        checksumTicket = ahead.front().ticket;
        ahead.pop_front();
        return true; // the writer may wait for it elsewhere: ready()
    }
    checksumTicket = entryDone;
    return takeChecksum();
}

bool ZipStream::takeChecksum()
{
    checksumLine().waitFor(checksumTicket); // the descriptor carries the whole entry's CRC-32
    checksumPending = false;
    if (sums->failed[index])
        return false;
    pending = descriptor(index);
    pendingAt = 0;
    return true;
}

bool ZipStream::ready(std::function<void()> wake)
{
    if (!checksumPending)
        return true;
    {
        const std::lock_guard lock(sums->waking);
        sums->wake = std::move(wake);
    }
    const bool done = checksumLine().whenDone(checksumTicket, [sums = sums] {
        const std::lock_guard lock(sums->waking);
        if (sums->wake)
            std::exchange(sums->wake, nullptr)();
    });
    if (done) {
        const std::lock_guard lock(sums->waking);
        sums->wake = nullptr;
    }
    return done;
}

bool ZipStream::read(char *out, std::size_t capacity, std::size_t &produced)
{
    produced = 0;
    if (runs && part == Part::Data && dataLeft > 0)
        return false; // these bytes go out as a run
    const std::vector<char> &given = pieces[next];
    const bool inPiece =
        !runs && !given.empty() && out >= given.data() && out + capacity <= given.data() + given.size();
    // The next call's piece is the other one: this one's bytes are checksummed while they are sent.
    struct Turn
    {
        ZipStream &zip;
        bool inPiece;
        ~Turn()
        {
            if (inPiece)
                zip.next ^= 1;
        }
    } turn{*this, inPiece};
    while (produced < capacity && part != Part::Done) {
        if (checksumPending && !takeChecksum())
            return false;
        if (part == Part::Data) {
            std::size_t got = 0;
            if (dataLeft > 0 && !readCurrent(out + produced, capacity - produced, got))
                return false;
            if (got > 0)
                checksum(out + produced, got, inPiece);
            produced += got;
            dataLeft -= got;
            if (dataLeft == 0 && !finishData())
                return false;
            continue;
        }
        if (pendingAt == pending.size()) {
            // The next piece of framing.
            switch (part) {
            case Part::LocalHeader:
                pending = localHeader(index);
                break;
            case Part::Central:
                pending = centralHeader(index);
                break;
            case Part::End:
                pending = endRecords();
                break;
            default:
                break;
            }
            pendingAt = 0;
        }
        const std::size_t piece = std::min(capacity - produced, pending.size() - pendingAt);
        std::copy_n(pending.data() + pendingAt, piece, out + produced);
        produced += piece;
        pendingAt += piece;
        if (pendingAt < pending.size())
            break;
        pending.clear();
        pendingAt = 0;
        switch (part) {
        case Part::LocalHeader:
            if (runs) {
                readAhead();
                if (ahead.empty() || ahead.front().index != index || !ahead.front().file)
                    return false;
                current = ahead.front().file;
            } else if (!openCurrent()) {
                return false;
            }
            dataLeft = entries[index].size;
            entryDone = 0;
            part = Part::Data;
            if (runs && dataLeft > 0)
                return true; // its bytes go out as a run
            break;
        case Part::Descriptor:
            part = ++index < entries.size() ? Part::LocalHeader : Part::Central;
            if (part == Part::Central)
                index = 0;
            break;
        case Part::Central:
            if (++index == entries.size())
                part = Part::End;
            break;
        case Part::End:
            part = Part::Done;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace norva::server
