/*
 * Wraps the operating system's file calls for reading at offsets, writing at offsets and checking
 * file facts, with a Windows and a POSIX branch in each place where the systems differ. The two
 * file classes open in their constructor, report failure through isOpen() instead of throwing, and
 * close in their destructor. Each read, write or direct send takes its own offset, so no call
 * depends on where an earlier one stopped. Write failures are sorted into full disk or other by
 * noteFailure(), which reads the system's last error and so has to run straight after the failing
 * call.
 */
#include "server/platform/files.h"
#include "server/platform/system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <string>
#include <stdexcept>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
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
        // The high half is widened to 64 bits before the shift, since shifting a 32-bit DWORD by
        // 32 is undefined.
        const auto ticks = static_cast<std::int64_t>((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                     data.ftLastWriteTime.dwLowDateTime); // 100 ns since 1601
        constexpr std::int64_t ticksTo1970 = 116444736000000000ll;
        // Signed and rounded down: a file dated before 1970 (or not dated at all) is not a date far ahead.
        const std::int64_t since1970 = ticks - ticksTo1970;
        // Division truncates towards zero, so a negative remainder takes one more off: -1 tick
        // gives 0 - 1 = -1 ms, while -10000 ticks leave no remainder and give exactly -1 ms.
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
    // The nanoseconds count forward from the second even before 1970: 1.5 s before it is -2 s plus
    // 500000000 ns, which gives -2000 + 500 = -1500.
    return FileFacts{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
#endif
}

// Opens a file that must already exist and neither creates nor empties it, so bytes from an
// earlier part of an upload stay in place. A failed open shows in isOpen(), and its cause in
// outOfSpace().
PartialFile::PartialFile(const fs::path &path)
{
#ifdef _WIN32
    // Others may remove or rename it while it is open (a cancel, a newer PUT landing the upload).
    handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Failure is kept as null, because the other methods and the destructor test the handle
        // against null.
        handle = nullptr;
        noteFailure();
    }
#else
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        noteFailure();
#endif
}

// EDQUOT is tested only where the platform defines it.
bool isDiskFullError(int error)
{
    return error == ENOSPC
#ifdef EDQUOT
           || error == EDQUOT
#endif
        ;
}

// Splits at the last dot: "a.tar.gz" gives "a.tar" and ".gz". A name with no dot, one whose only
// dot comes first (".profile"), or one with a longer tail stays whole with an empty extension. The
// two parts joined always give the name back.
NameParts splitExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16)
        return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

bool nameFitsIn(const std::filesystem::path &folder, std::string_view utf8Name)
{
#ifdef _WIN32
    const std::wstring name = pathFromUtf8(utf8Name).native();
    // The folder, a separator, the name and the terminating null within MAX_PATH (260).
    return name.size() <= 255 && folder.native().size() + 1 + name.size() < 260;
#else
    (void)folder;
    return utf8Name.size() <= 255;
#endif
}

// Sets the flag afresh each time, so a later failure of another kind clears an earlier full disk.
void PartialFile::noteFailure()
{
#ifdef _WIN32
    const DWORD error = GetLastError();
    diskFull = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
#else
    diskFull = isDiskFullError(errno);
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

// Loops until all bytes are taken, as the system may accept fewer than asked. After a false
// return, earlier pieces may already be in the file. A size of 0 succeeds without touching it.
bool PartialFile::writeAt(std::uint64_t offset, const char *data, std::size_t size)
{
    while (size > 0) {
#ifdef _WIN32
        if (!handle)
            return false;
        OVERLAPPED at{};
        // The offset travels in two 32-bit halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and
        // Offset is 0x40000000.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        // WriteFile counts in 32 bits, so a larger block goes in pieces of at most 1 GiB.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle, data, piece, &written, &at) || written == 0) {
            noteFailure();
            return false;
        }
#else
        if (fd < 0)
            return false;
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        // A signal arrived before anything was written, so the same range is tried again.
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

// The file's permission bits when anyone but its owner may read or change it. Windows keeps the user's
// profile private, and its permissions are not POSIX bits.
std::optional<unsigned> openToOthers([[maybe_unused]] const fs::path &file)
{
#ifndef _WIN32
    struct stat facts;
    // Any group or other bit counts: 0644 & 077 is 044, so 0644 is returned, while 0600 gives
    // nothing. The 07777 mask strips the file type bits.
    if (::stat(file.c_str(), &facts) == 0 && (facts.st_mode & 077) != 0)
        return static_cast<unsigned>(facts.st_mode & 07777);
#endif
    return std::nullopt;
}

void writePrivateFile(const fs::path &path, std::string_view content)
{
#ifdef _WIN32
    {
        // The user's roaming profile is private to the user already.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
#else
    // Created readable by the user alone, before a byte of the secret is in it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open() applies only when the file is created, so fchmod sets 0600 on one
    // that already existed.
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    ::fchmod(fd, 0600);
    // The outcome is kept until the descriptor is closed, so the throw below does not leak it.
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::fsync(fd);
    ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + path.string());
#endif
}

SourceFile::SourceFile(const fs::path &path)
{
#ifdef _WIN32
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // Pipes and consoles are turned away here, leaving the handle null.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return;
    }
    handle = file;
#else
    // O_NONBLOCK makes opening a pipe that has no writer return at once instead of waiting for
    // one.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    // The check is made on the open descriptor, not the path, so it describes the very file that
    // will be read.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
#endif
}

SourceFile::~SourceFile()
{
#ifdef _WIN32
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
#else
    if (fd >= 0)
        ::close(fd);
#endif
}

bool SourceFile::isOpen() const
{
#ifdef _WIN32
    return handle != nullptr;
#else
    return fd >= 0;
#endif
}

// Asks the open file each time, so growth or truncation since opening shows.
std::optional<std::uint64_t> SourceFile::size() const
{
#ifdef _WIN32
    LARGE_INTEGER size{};
    if (!handle || !GetFileSizeEx(static_cast<HANDLE>(handle), &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
#else
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
#endif
}

// May return fewer bytes than the capacity before the end of the file, so only 0 for a non-zero
// capacity means the end.
std::optional<std::size_t> SourceFile::readAt(std::uint64_t offset, char *out, std::size_t capacity) const
{
#ifdef _WIN32
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), out, static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30)),
                  &got, &position))
        return GetLastError() == ERROR_HANDLE_EOF ? std::optional<std::size_t>(0) : std::nullopt;
    return static_cast<std::size_t>(got);
#else
    ssize_t got = -1;
    do
        got = ::pread(fd, out, capacity, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return std::nullopt;
    return static_cast<std::size_t>(got);
#endif
}

#ifdef __linux__
const bool SourceFile::sendsDirectly = true;
#else
const bool SourceFile::sendsDirectly = false;
#endif

// Makes one successful send at most, possibly shorter than count, so the caller moves its offset
// on by bytes.
SourceFile::Sent SourceFile::sendTo([[maybe_unused]] std::intptr_t socket, [[maybe_unused]] std::uint64_t offset,
                                    [[maybe_unused]] std::size_t count) const
{
    Sent result;
#ifdef __linux__
    while (true) {
        // sendfile advances this local copy and leaves the descriptor's own position alone.
        off_t at = static_cast<off_t>(offset);
        const ssize_t sent = ::sendfile(static_cast<int>(socket), fd, &at, count);
        // 0 bytes with neither wouldBlock nor error set means the offset is at or past the file's
        // end, as when the file has shrunk, if count was not 0.
        if (sent >= 0) {
            result.bytes = static_cast<std::size_t>(sent);
            return result;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            result.wouldBlock = true;
        else
            result.error = errno;
        return result;
    }
#else
    result.error = ENOSYS;
    return result;
#endif
}

void SourceFile::holdPartialSegments([[maybe_unused]] std::intptr_t socket, [[maybe_unused]] bool hold)
{
#ifdef __linux__
    // Clearing the option sends out whatever partial segment was held, so each hold needs a
    // matching release.
    const int on = hold ? 1 : 0;
    ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#endif
}

} // namespace norva::server
