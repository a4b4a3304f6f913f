// Files as the server reads and writes them: one look at a file's size and date, and partial files written
// straight to the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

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

} // namespace norva::server
