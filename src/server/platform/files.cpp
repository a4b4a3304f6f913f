#include "server/platform/files.h"

#include <chrono>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace norva::server {

namespace fs = std::filesystem;

// A regular file's size and modification time, links followed: one look at the disk, as a long list asks
// this of every file each time a phone refreshes it.
std::optional<FileFacts> regularFileFacts(const fs::path &path)
{
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return std::nullopt;
        const auto ticks = static_cast<std::int64_t>((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                     data.ftLastWriteTime.dwLowDateTime); // 100 ns since 1601
        constexpr std::int64_t ticksTo1970 = 116444736000000000ll;
        // Signed and rounded down: a file dated before 1970 (or not dated at all) is not a date far ahead.
        const std::int64_t since1970 = ticks - ticksTo1970;
        const std::int64_t milliseconds = since1970 / 10000 - (since1970 % 10000 < 0 ? 1 : 0);
        return FileFacts{(std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow, milliseconds};
    }
    // A link, or a file the call cannot describe: the library follows links.
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec)) || ec)
        return std::nullopt;
    FileFacts facts;
    facts.size = fs::file_size(path, ec);
    const auto written = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    facts.modified = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::file_clock::to_sys(written).time_since_epoch())
                         .count();
    return facts;
#else
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileFacts{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
#endif
}

PartialFile::PartialFile(const fs::path &path)
{
#ifdef _WIN32
    // Others may remove or rename it while it is open (a cancel, a newer PUT landing the upload).
    handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        handle = nullptr;
        noteFailure();
    }
#else
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        noteFailure();
#endif
}

void PartialFile::noteFailure()
{
#ifdef _WIN32
    const DWORD error = GetLastError();
    diskFull = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
#else
    diskFull = errno == ENOSPC
#ifdef EDQUOT
               || errno == EDQUOT
#endif
        ;
#endif
}

PartialFile::~PartialFile()
{
#ifdef _WIN32
    if (handle)
        CloseHandle(handle);
#else
    if (fd >= 0)
        ::close(fd);
#endif
}

bool PartialFile::isOpen() const
{
#ifdef _WIN32
    return handle != nullptr;
#else
    return fd >= 0;
#endif
}

bool PartialFile::writeAt(std::uint64_t offset, const char *data, std::size_t size)
{
    while (size > 0) {
#ifdef _WIN32
        if (!handle)
            return false;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle, data, piece, &written, &at) || written == 0) {
            noteFailure();
            return false;
        }
#else
        if (fd < 0)
            return false;
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            noteFailure();
        if (written == 0)
            diskFull = true; // a write that takes nothing and says nothing: the disk has no room
        if (written <= 0)
            return false;
#endif
        offset += static_cast<std::uint64_t>(written);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool PartialFile::flushToDisk()
{
#ifdef _WIN32
    if (handle && FlushFileBuffers(handle))
        return true;
#else
    if (fd >= 0 && ::fsync(fd) == 0)
        return true;
#endif
    noteFailure();
    return false;
}

} // namespace norva::server
