// Files as the server reads and writes them: one look at a file's size and date, and partial files written
// straight to the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norva::server {

struct FileFacts
{
    std::uint64_t size = 0;
    std::int64_t modified = 0; // milliseconds since 1970
};

// A regular file's size and modification time, links followed; nothing for anything else.
std::optional<FileFacts> regularFileFacts(const std::filesystem::path &path);

// A partial file written at given offsets, straight to the system: nothing of it waits in a buffer of
// ours, so a writer that stops (a PUT taken over by a newer one) has nothing left to land later.
class PartialFile
{
public:
    explicit PartialFile(const std::filesystem::path &path);
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    bool isOpen() const;
    bool writeAt(std::uint64_t offset, const char *data, std::size_t size);
    // Whether the last failure (to open, write or flush) was a full disk, rather than a file or folder that
    // may not be written.
    bool outOfSpace() const { return diskFull; }
    // Every byte written is on the disk.
    bool flushToDisk();

private:
#ifdef _WIN32
    void *handle = nullptr;
#else
    int fd = -1;
#endif
    bool diskFull = false;
    void noteFailure();
};

// The file's permission bits when anyone but its owner may read or change it. Windows keeps the user's
// profile private, and its permissions are not POSIX bits: nothing there.
std::optional<unsigned> openToOthers(const std::filesystem::path &file);
// Writes `content` to a new file that only the user may read, made so before a byte is in it, and flushed to
// the disk. Throws when it cannot.
void writePrivateFile(const std::filesystem::path &path, std::string_view content);

// Whether the C library's error number `error` says the disk (or the user's quota on it) is full.
bool isDiskFullError(int error);

// A file name as its stem and its extension (".pdf"), the extension only when it is short (at most 16
// bytes with its dot) and the name does not begin with the dot: where " (1)" goes to make a name unique.
struct NameParts
{
    std::string base;
    std::string extension;
};
NameParts splitExtension(std::string_view name);

// Whether a file named `utf8Name` can be made in `folder`: the name within the system's limit for one name
// (255 bytes here; 255 UTF-16 units on Windows), and on Windows the whole path within what this program can
// open (MAX_PATH).
bool nameFitsIn(const std::filesystem::path &folder, std::string_view utf8Name);

// A regular file opened for reading at offsets. Opened without waiting, and only when it is a regular file
// on disk: a path swapped meanwhile for a pipe or a device can neither hold the server nor be read.
class SourceFile
{
public:
    explicit SourceFile(const std::filesystem::path &path);
    ~SourceFile();
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;

    bool isOpen() const;
    // Its size now; nothing when it cannot be told.
    std::optional<std::uint64_t> size() const;
    // Up to `capacity` bytes from `offset` into `out`: how many (0 at its end), nothing on a failure.
    std::optional<std::size_t> readAt(std::uint64_t offset, char *out, std::size_t capacity) const;

    // Whether sendTo() can hand the file's bytes to a socket without them passing through the program.
    static const bool sendsDirectly;
    struct Sent
    {
        std::size_t bytes = 0;
        bool wouldBlock = false; // the socket takes no more for now
        int error = 0;           // the system's error number, 0 for none
    };
    // Up to `count` bytes from `offset` to the connected, non-blocking socket `socket`, where sendsDirectly.
    Sent sendTo(std::intptr_t socket, std::uint64_t offset, std::size_t count) const;
    // While held, the socket sends only full segments (TCP_CORK): an answer's head then goes out with the
    // first of the file's bytes, not in a segment of its own. Where sendsDirectly; nothing elsewhere.
    static void holdPartialSegments(std::intptr_t socket, bool hold);

private:
#ifdef _WIN32
    void *handle = nullptr;
#else
    int fd = -1;
#endif
};

} // namespace norva::server
