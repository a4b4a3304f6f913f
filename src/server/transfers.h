// What the phones see of the PC: the offered files (ids and names, never the PC's folders) and the received
// files (uploads stored as partial files until their last byte is flushed, resumable across restarts).
// Standard C++ only; the HTTP layer streams the bytes.
#pragma once

#include "server/file_registry.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norva::server {

// Paths to and from UTF-8 text, whatever the system's own encoding of paths.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Of(const std::filesystem::path &path);
// A folder named by an environment variable; nothing when it is unset or empty. On Windows the variable is
// read in UTF-16, so a profile folder such as C:\Users\Jürgen keeps its name whatever the code page.
std::optional<std::filesystem::path> environmentPath(const char *name);

// A stable id for a registered path: 16 hexadecimal digits of its 64-bit FNV-1a hash.
std::string fileId(std::string_view path);

struct OfferedFile
{
    std::string id;
    std::string name; // the last component only
    std::uint64_t size = 0;
    std::int64_t modified = 0; // milliseconds since 1970
    std::filesystem::path path;
};

// The registered files that exist now, in registration order.
std::vector<OfferedFile> offeredFiles(const FileRegistry &registry);
std::optional<OfferedFile> offeredFile(const FileRegistry &registry, std::string_view id);

// "image/jpeg" for "x.JPG"; application/octet-stream when unknown.
std::string contentTypeFor(const std::string &name);
// attachment; filename="ASCII fallback"; filename*=UTF-8''percent-encoded
std::string attachmentDisposition(const std::string &utf8Name);

// One "bytes=" range of a file of `size` bytes, resolved to [first, last]. `satisfiable` false means 416.
struct ByteRange
{
    bool satisfiable = true;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
// Nothing when the header asks for no single range this server honours (absent, several ranges, another
// unit, malformed): the whole file is sent.
std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size);

// A name from a phone made safe for the received folder; nothing when nothing usable is left.
std::optional<std::string> safeFileName(std::string_view name);
// `name`, or "name (1).ext", "name (2).ext", ... whichever is free in `folder`.
std::filesystem::path freeNameIn(const std::filesystem::path &folder, const std::string &name);

// Desktop/Norvadrop Received in the user's profile (USERPROFILE, else HOME): the folder the dashboard opens.
std::filesystem::path defaultReceivedFolder();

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
    };
    enum class Refusal
    {
        None,
        BadName,
        NoSpace,
    };
    // A new upload; the partial file exists from now on.
    std::optional<Upload> start(std::string_view name, std::uint64_t size, Refusal &why);
    std::optional<Upload> find(const std::string &id) const;
    std::filesystem::path partialPath(const std::string &id) const;
    // A new PUT takes the upload over (an older connection may not have noticed yet that it broke): returns
    // its generation, 0 for an unknown upload. holds() tells a writer whether it is still the newest.
    std::uint64_t claim(const std::string &id);
    bool holds(const std::string &id, std::uint64_t generation) const;
    // Every byte is in and flushed: the partial file takes its final name. Returns that name.
    std::optional<std::string> complete(const std::string &id);
    // The phone gave the upload up: it is forgotten (a PUT still writing stops) and its partial file goes.
    // False for an unknown upload.
    bool cancel(const std::string &id);
    // A writer that stopped removes what it may have recreated of an upload cancelled meanwhile; the files
    // of an upload still known stay.
    void removeLeftovers(const std::string &id);

    struct Landed
    {
        std::string name;
        std::int64_t at = 0; // milliseconds since 1970; later for each file that lands
    };
    std::vector<Landed> landedSince(std::int64_t since) const;

private:
    std::filesystem::path sidecarPath(const std::string &id) const;
    static constexpr char partialFolder[] = ".norva-partial";
    std::filesystem::path root;
    std::function<std::int64_t()> clock;
    mutable std::mutex guard;
    std::map<std::string, Upload> uploads;
    std::vector<Landed> landed;
};

} // namespace norva::server
