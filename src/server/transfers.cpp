/*
 * Handles files in both directions: those this computer offers, described afresh from the disk at
 * each request, and those sent to it. An offered file is found by a hash of its registered path,
 * and the files of one drop are grouped by folder. An upload is an entry in a map plus two files,
 * its bytes (.part) and a JSON note. start makes them, claim, holds and release pass the right to
 * write from one writer to the next, and complete renames the bytes into the received folder. One
 * mutex guards the map and the list of landed files; the constructor rebuilds the map from the
 * notes.
 */
#include "server/transfers.h"

#include "protocol/json_scan.h"
#include "server/pairing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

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

namespace {

std::int64_t nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct FileFacts
{
    std::uint64_t size = 0;
    std::int64_t modified = 0; // milliseconds since 1970
};

// A regular file's size and modification time, links followed: one look at the disk, as a long list asks
// this of every file each time a phone refreshes it.
std::optional<FileFacts> regularFileFacts(const fs::path &path)
{
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    // For a link this call describes the link itself and not the file it leads to, so links take
    // the slower way below.
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return std::nullopt;
        const auto ticks = static_cast<std::int64_t>((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                     data.ftLastWriteTime.dwLowDateTime); // 100 ns since 1601
        constexpr std::int64_t ticksTo1970 = 116444736000000000ll;
        // Signed and rounded down: a file dated before 1970 (or not dated at all) is not a date far ahead.
        const std::int64_t since1970 = ticks - ticksTo1970;
        // Division rounds toward zero, so a negative remainder takes one more off: -1 tick gives 0
        // - 1 = -1 ms, where plain division would give 0.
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
    // tv_nsec counts forward from tv_sec even before 1970, so this rounds down as well: -1 s and
    // 999000000 ns give -1000 + 999 = -1 ms.
    return FileFacts{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
#endif
}

std::optional<OfferedFile> describe(std::string_view registered)
{
    // A file that is gone, or is no regular file, gives nullopt and so drops out of the lists
    // while its path stays registered. The id is made from the registered text, not from the
    // converted path, so that offeredFile can match it without touching the disk.
    OfferedFile file;
    file.path = pathFromUtf8(registered);
    const auto facts = regularFileFacts(file.path);
    if (!facts)
        return std::nullopt;
    file.size = facts->size;
    file.modified = facts->modified;
    file.id = fileId(registered);
    file.name = utf8Of(file.path.filename());
    return file;
}

} // namespace

fs::path pathFromUtf8(std::string_view utf8)
{
    // Going through u8string makes the library read the bytes as UTF-8; a plain char string would
    // be read in the system code page on Windows.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<fs::path> environmentPath(const char *name)
{
#ifdef _WIN32
    // The wide call keeps letters outside the code page intact in the value. The name is widened
    // char by char, which suits plain ASCII names. A variable that is set but empty counts as not
    // set.
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t *value = _wgetenv(wide.c_str());
    if (!value || !*value)
        return std::nullopt;
    return fs::path(value);
#else
    const char *value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return pathFromUtf8(value);
#endif
}

std::string fileId(std::string_view path)
{
    // 64-bit FNV-1a over the bytes of the text, relying on unsigned overflow. The same path gives
    // the same id after a restart, so nothing has to be stored.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string id(16, '0');
    // The digits are filled in from the last to the first, and the leading zeros stay: an id is
    // exactly 16 characters long.
    for (int i = 15; i >= 0; --i, hash >>= 4)
        id[static_cast<std::size_t>(i)] = hex[hash & 15];
    return id;
}

std::vector<OfferedFile> offeredFiles(const FileRegistry &registry)
{
    std::vector<OfferedFile> files;
    registry.forEach([&](std::string_view path) {
        if (auto file = describe(path))
            files.push_back(std::move(*file));
        return true;
    });
    return files;
}

namespace {

bool isSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::size_t lastSeparator(std::string_view path)
{
    // i stands one past the character looked at, so the unsigned counter can end at 0 without
    // wrapping.
    for (std::size_t i = path.size(); i > 0; --i)
        if (isSeparator(path[i - 1]))
            return i - 1;
    return std::string_view::npos;
}

std::string_view parentOf(std::string_view path)
{
    const std::size_t cut = lastSeparator(path);
    // "/docs/a" gives "/docs", "/a" keeps its root and gives "/", and "a" gives an empty view. The
    // result points into `path`.
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut == 0 ? 1 : cut);
}

// The deepest folder holding both folders, compared part by part as the registered text has them.
std::string_view commonFolder(std::string_view a, std::string_view b)
{
    std::size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same])
        ++same;
    // Matching characters are not enough, the match must end at a part: "/docs" and "/docs/a" give
    // "/docs". The last test is for a folder that itself ends in a separator, such as the root
    // "/".
    if (same == a.size() && (same == b.size() || isSeparator(b[same]) || (same > 0 && isSeparator(a[same - 1]))))
        return a;
    // Two equal folders have returned above, so `a` is the longer one here and a[same] exists.
    if (same == b.size() && (isSeparator(a[same]) || (same > 0 && isSeparator(b[same - 1]))))
        return b;
    // The folders part in the middle of a name, so the match is cut back to the last separator:
    // "/docs/a" and "/docs/ab" agree on 7 characters, and the result is "/docs".
    const std::size_t cut = lastSeparator(a.substr(0, same));
    return cut == std::string_view::npos ? std::string_view() : a.substr(0, cut == 0 ? 1 : cut);
}

// `folder` below `top`, '/' between parts; empty when they are the same.
std::string below(std::string_view folder, std::string_view top)
{
    // `top` is expected to hold `folder`, so a folder that is not longer is `top` itself.
    // "/docs/a/b" below "/docs" skips 5 + 1 characters and gives "a/b".
    if (folder.size() <= top.size())
        return {};
    // No common folder at all (two drives in one drop): the whole folder, without its leading separators.
    const std::size_t skip = top.empty() ? 0 : top.size() + (isSeparator(top.back()) ? 0 : 1);
    std::string rest(folder.substr(skip));
    while (!rest.empty() && isSeparator(rest.front()))
        rest.erase(0, 1);
    std::replace_if(rest.begin(), rest.end(), isSeparator, '/');
    return rest;
}

// Sorts one drop's files (`files` from `first` on, registered as `registered`) into a group, or leaves them
// loose when they all sit in one folder.
void groupDrop(std::vector<OfferedFile> &files, std::size_t first, const std::vector<std::string> &registered,
               std::vector<OfferedGroup> &groups)
{
    if (registered.empty())
        return;
    // `top` starts as the first file's folder and can only shrink as each further folder is
    // compared with it. It is a view into `registered`, which must not change while it is used.
    std::string_view top = parentOf(registered.front());
    bool oneFolder = true;
    for (const auto &path : registered) {
        const std::string_view parent = parentOf(path);
        oneFolder = oneFolder && parent == parentOf(registered.front());
        top = commonFolder(top, parent);
    }
    if (oneFolder)
        return;
    OfferedGroup group;
    const std::size_t cut = lastSeparator(top);
    group.name = std::string(cut == std::string_view::npos ? top : top.substr(cut + 1));
    // The last part of `top` is the name. It is empty for the root "/" and for folders with
    // nothing in common, and both are then called "Files".
    if (group.name.empty())
        group.name = top.empty() || isSeparator(top.front()) ? "Files" : std::string(top);
    // The leading word and line break keep this text from looking like a plain registered path. As
    // the drop's first file still on the disk is part of it, the id changes when that file goes.
    group.id = fileId("folder\n" + std::string(top) + "\n" + registered.front());
    for (std::size_t i = first; i < files.size(); ++i) {
        files[i].group = group.id;
        // `registered` begins at this drop's first file while `files` holds earlier drops too,
        // hence the shifted index.
        files[i].folder = below(parentOf(registered[i - first]), top);
        ++group.files;
        group.size += files[i].size;
    }
    groups.push_back(std::move(group));
}

} // namespace

OfferedList offeredList(const FileRegistry &registry)
{
    OfferedList list;
    std::vector<std::string> registered; // the paths of the drop under way, as `list.files` has them from dropFirst
    std::size_t dropFirst = 0;
    std::size_t currentDrop = 0;
    registry.forEachInDrops([&](std::string_view path, std::size_t drop) {
        // A change of drop number closes the drop before it, which relies on the registry giving
        // each drop's files in one run. If nothing has been gathered yet, groupDrop returns at
        // once.
        if (drop != currentDrop) {
            groupDrop(list.files, dropFirst, registered, list.groups);
            currentDrop = drop;
            dropFirst = list.files.size();
            registered.clear();
        }
        // A missing file is left out of both lists together; if it were added to `registered`
        // alone, every later file of the drop would get its neighbour's folder.
        if (auto file = describe(path)) {
            list.files.push_back(std::move(*file));
            registered.emplace_back(path);
        }
        return true;
    });
    // No change of number follows the last drop, so it is closed here.
    groupDrop(list.files, dropFirst, registered, list.groups);
    return list;
}

std::optional<OfferedFile> offeredFile(const FileRegistry &registry, std::string_view id)
{
    // The id is compared with the hashes of registered paths and is not itself turned into a path,
    // so a file outside the registry cannot be asked for by path. A registered file that has since
    // gone gives nullopt, the same as an unknown id.
    std::optional<std::string> found;
    registry.forEach([&](std::string_view path) {
        if (fileId(path) != id)
            return true;
        found = std::string(path);
        return false;
    });
    return found ? describe(*found) : std::nullopt;
}

std::string contentTypeFor(const std::string &name)
{
    static const std::map<std::string, std::string> types = {
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"png", "image/png"},
        {"gif", "image/gif"},         {"webp", "image/webp"},       {"heic", "image/heic"},
        {"svg", "image/svg+xml"},     {"mp4", "video/mp4"},         {"mov", "video/quicktime"},
        {"webm", "video/webm"},       {"mp3", "audio/mpeg"},        {"m4a", "audio/mp4"},
        {"wav", "audio/wav"},         {"ogg", "audio/ogg"},         {"pdf", "application/pdf"},
        {"txt", "text/plain; charset=utf-8"}, {"csv", "text/csv; charset=utf-8"},
        {"json", "application/json"}, {"zip", "application/zip"},   {"apk", "application/vnd.android.package-archive"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
    };
    // What follows the last dot decides, in any case: "Photo.JPG" is image/jpeg, while "a.tar.gz"
    // is looked up as "gz", is not in the table and goes out as plain bytes.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    const auto found = types.find(lower(name.substr(dot + 1)));
    return found == types.end() ? "application/octet-stream" : found->second;
}

std::string attachmentDisposition(const std::string &utf8Name)
{
    // The header carries the name twice: in ASCII for clients that know nothing else, and
    // percent-encoded as UTF-8 for the others. "né.txt" becomes "n_.txt" and "n%C3%A9.txt".
    std::string fallback;
    for (const char c : utf8Name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            if ((byte & 0xC0) != 0x80)
                fallback += '_'; // one stand-in per non-ASCII character
        } else if (byte < 0x20 || c == '"' || c == '\\' || byte == 0x7F) {
            // A quote or backslash would upset the quoted string, and a line break would end the
            // header early.
            fallback += '_';
        } else {
            fallback += c;
        }
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : utf8Name) {
        const auto byte = static_cast<unsigned char>(c);
        // The characters that stand as they are in an extended header value. The percent sign,
        // apostrophe and asterisk are not among them, since that syntax gives them a meaning.
        if (std::isalnum(byte) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size)
{
    // There are three outcomes: nullopt for a header that is malformed or asks for several ranges,
    // a ByteRange of false for one that lies outside the file, and otherwise first and last byte,
    // both included. Of 1000 bytes, "bytes=0-99" gives 0 to 99, "bytes=900-" gives 900 to 999, and
    // "bytes=-200" gives 800 to 999.
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit)
        return std::nullopt;
    const std::string_view wanted = header.substr(unit.size());
    if (wanted.find(',') != std::string_view::npos)
        return std::nullopt;
    const auto dash = wanted.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        // Any number of 19 digits fits in 64 bits, while one of 20 may not and would make stoull
        // throw.
        if (digits.empty() || digits.size() > 19 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoull(std::string(digits));
    };
    const std::string_view from = wanted.substr(0, dash);
    const std::string_view to = wanted.substr(dash + 1);
    if (from.empty()) {
        const auto suffix = number(to); // the last N bytes
        if (!suffix)
            return std::nullopt;
        if (*suffix == 0 || size == 0)
            return ByteRange{false};
        // The min keeps the subtraction from wrapping: the last 500 bytes of a 200-byte file are
        // bytes 0 to 199.
        return ByteRange{true, size - std::min(*suffix, size), size - 1};
    }
    const auto first = number(from);
    if (!first)
        return std::nullopt;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        const auto end = number(to);
        // Compared before the end is cut to the file's size. For 1000 bytes, "1000-1500" is thus
        // well formed but outside the file, whereas "5-2" is malformed.
        if (!end || *end < *first)
            return std::nullopt;
        last = std::min(*end, last);
    }
    if (*first >= size)
        return ByteRange{false};
    return ByteRange{true, *first, last};
}

namespace {

// The marks that turn the direction text runs in (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), each
// made "_": with them "\u202Egpj.exe" shows as "exe.jpg". `name` is valid UTF-8, where 0xE2 only ever
// starts a character.
std::string withoutDirectionControls(std::string_view name)
{
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\xE2' && i + 2 < name.size()) {
            const auto second = static_cast<unsigned char>(name[i + 1]);
            const auto third = static_cast<unsigned char>(name[i + 2]);
            // In UTF-8 these marks are E2 80 8E and 8F, E2 80 AA to AE, and E2 81 A6 to A9. One
            // "_" replaces all three bytes, the loop's own step passing over the third.
            if ((second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
                (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                plain += '_';
                i += 2;
                continue;
            }
        }
        plain += name[i];
    }
    return plain;
}

} // namespace

std::optional<std::string> safeFileName(std::string_view name)
{
    // The last component only, whichever separator the phone used.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name = name.substr(slash + 1);
    // The steps build on each other: the forbidden characters go first, then the UTF-8 check,
    // which the direction step depends on, then the ends are trimmed. "..\a?b.txt. " comes out as
    // "a_b.txt". nullopt means that the bytes are not UTF-8 or that nothing is left to name a file
    // with.
    std::string safe;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            safe += '_';
        else
            safe += c;
    }
    if (!protocol::json::isValidUtf8(safe))
        return std::nullopt;
    safe = withoutDirectionControls(safe);
    // Windows drops trailing dots and spaces, which would make two names one.
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
        safe.pop_back();
    while (!safe.empty() && safe.front() == ' ')
        safe.erase(safe.begin());
    if (safe.empty() || safe == "." || safe == "..")
        return std::nullopt;
    // Names Windows keeps for devices, with any extension. It also takes the superscript digits ¹ ² ³
    // (UTF-8 C2 B9, C2 B2, C2 B3) as port numbers.
    static const std::array<std::string, 31> reserved = {
        "con",    "prn",         "aux",         "nul",         "com1",        "com2",        "com3",
        "com4",   "com5",        "com6",        "com7",        "com8",        "com9",        "lpt1",
        "lpt2",   "lpt3",        "lpt4",        "lpt5",        "lpt6",        "lpt7",        "lpt8",
        "lpt9",   "com\xC2\xB9", "com\xC2\xB2", "com\xC2\xB3", "lpt\xC2\xB9", "lpt\xC2\xB2", "lpt\xC2\xB3",
        "conin$", "conout$",     "clock$"};
    // Everything from the first dot on is ignored, and so are spaces before it: "CON .txt" gives
    // the stem "con" and becomes "_CON .txt".
    const std::string stem = lower(safe.substr(0, safe.find('.')));
    std::string trimmedStem = stem;
    while (!trimmedStem.empty() && trimmedStem.back() == ' ')
        trimmedStem.pop_back();
    if (std::find(reserved.begin(), reserved.end(), trimmedStem) != reserved.end())
        safe = "_" + safe;
    // At most 255 bytes, cut on a character boundary, keeping the extension when it is short.
    if (safe.size() > 255) {
        const auto dot = safe.rfind('.');
        // The 16 bytes include the dot. A 300-byte name ending in ".jpeg" keeps 250 bytes of its
        // base and these 5.
        std::string extension = dot != std::string::npos && safe.size() - dot <= 16 ? safe.substr(dot) : "";
        std::string base = safe.substr(0, 255 - extension.size());
        // The continuation bytes at the end go first and then the byte that began them, so no
        // partial character stays. A last character outside ASCII goes even if the cut fell right
        // behind it.
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
            base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0)
            base.pop_back();
        safe = base + extension;
    }
    return safe;
}

fs::path freeNameIn(const fs::path &folder, const std::string &name)
{
    fs::path candidate = folder / pathFromUtf8(name);
    std::error_code ec;
    if (!fs::exists(candidate, ec))
        return candidate;
    // "photo.jpg" is followed by "photo (1).jpg" and "photo (2).jpg". A dot at the very start
    // begins no extension: ".profile" becomes ".profile (1)". The name is free only at the moment
    // of looking, so complete calls this and renames under one lock.
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 1;; ++n) {
        candidate = folder / pathFromUtf8(base + " (" + std::to_string(n) + ")" + extension);
        if (!fs::exists(candidate, ec))
            return candidate;
    }
}

namespace {

bool isUploadId(std::string_view id)
{
    // An id becomes part of a file name, so dots and separators must not pass. The ids that start
    // makes have to meet this rule too, or the constructor drops their uploads at the next start.
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

} // namespace

fs::path defaultReceivedFolder()
{
    // This names the folder but does not make it; the ReceivedFiles constructor does that.
    std::optional<fs::path> profile = environmentPath("USERPROFILE");
    if (!profile)
        profile = environmentPath("HOME");
    return profile.value_or(fs::current_path()) / "Desktop" / "Norvadrop Received";
}

ReceivedFiles::ReceivedFiles(fs::path folder, std::function<std::int64_t()> clock)
    : root(std::move(folder)), clock(clock ? std::move(clock) : std::function<std::int64_t()>(nowMilliseconds))
{
    // Takes up the uploads a previous run left unfinished, so that a sender can resume them. A
    // received folder that cannot be made ends in an exception, while a partial folder that cannot
    // be read just leaves no uploads to restore.
    std::error_code ec;
    fs::create_directories(root, ec);
    // What counts is that the folder is there now, whether it was just made or existed before.
    if (!fs::is_directory(root, ec))
        throw std::runtime_error("cannot make the received-files folder " + utf8Of(root));
    fs::create_directories(root / partialFolder, ec);
    const auto now = fs::file_time_type::clock::now();
    for (const auto &entry : fs::directory_iterator(root / partialFolder, ec)) {
        if (entry.path().extension() != ".json")
            continue;
        const std::string id = entry.path().stem().string();
        std::error_code statError;
        const fs::path partial = partialPath(id);
        const auto modified = fs::last_write_time(partial, statError);
        // The age is that of the .part file, which each write renews, not that of the note. A note
        // without a .part gives statError and goes too.
        if (!isUploadId(id) || statError || now - modified > std::chrono::hours(24)) {
            fs::remove(partial, statError);
            fs::remove(entry.path(), statError);
            continue;
        }
        std::ifstream in(entry.path());
        // With false as the last argument, a damaged note gives a discarded value instead of
        // throwing. Notes passed over below stay on the disk until sweep finds them a day old.
        const auto meta = nlohmann::json::parse(in, nullptr, false);
        // Checked again as if it came from a phone now: the note may be damaged.
        if (meta.is_discarded() || !meta.is_object() || !meta.contains("name") || !meta["name"].is_string() ||
            !meta.contains("size") || !meta["size"].is_number_unsigned())
            continue;
        const auto name = safeFileName(meta["name"].get<std::string>());
        if (!name)
            continue;
        Upload upload;
        upload.id = id;
        upload.name = *name;
        upload.size = meta["size"].get<std::uint64_t>();
        // The count comes from the file itself; the note does not record how far the upload got.
        upload.received = fs::file_size(partial, statError);
        // Notes written before the owner was kept: most likely a phone's.
        upload.owner = meta.contains("owner") && meta["owner"].is_string() ? meta["owner"].get<std::string>() : "";
        upload.fromDevice = !meta.contains("device") || !meta["device"].is_boolean() || meta["device"].get<bool>();
        upload.touched = std::chrono::steady_clock::now();
        uploads[id] = upload;
    }
    sweep();
}

void ReceivedFiles::sweep()
{
    // sweep takes the lock itself, so it must not be called by a method that holds it. It works in
    // two passes: first uploads with no writer and no write for a day, then files in the partial
    // folder that belong to no upload.
    std::lock_guard lock(guard);
    lastSweep = std::chrono::steady_clock::now();
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (auto upload = uploads.begin(); upload != uploads.end();) {
        std::error_code statError;
        const auto modified = fs::last_write_time(partialPath(upload->first), statError);
        // Taken before forget, which erases the entry and makes its iterator useless.
        auto next = std::next(upload);
        if (upload->second.writers == 0 && (statError || now - modified > std::chrono::hours(24)))
            forget(upload);
        upload = next;
    }
    for (const auto &entry : fs::directory_iterator(root / partialFolder, ec)) {
        const std::string id = entry.path().stem().string();
        if (uploads.contains(id))
            continue;
        // A partial file or a note of no upload: its note is gone (a cancel that could not remove a file
        // still open), it was damaged, or its upload was forgotten.
        std::error_code missing;
        // A .part without a note goes at once, but is kept when the look for its note fails. start
        // makes both files under this same lock, so a pair half made is not met here. A stray note
        // gets a day, and its .part can follow in a later sweep.
        if (entry.path().extension() == ".part" && !fs::exists(sidecarPath(id), missing) && !missing)
            fs::remove(entry.path(), missing);
        else if (entry.path().extension() == ".json") {
            const auto written = fs::last_write_time(entry.path(), missing);
            if (!missing && now - written > std::chrono::hours(24))
                fs::remove(entry.path(), missing);
        }
    }
}

void ReceivedFiles::forget(std::map<std::string, Upload>::iterator upload)
{
    // The caller holds the lock. Failures to remove are passed over, as sweep looks for stray
    // files later. The entry goes last, because its key is still needed for the two paths.
    std::error_code ec;
    fs::remove(partialPath(upload->first), ec);
    fs::remove(sidecarPath(upload->first), ec);
    uploads.erase(upload);
}

fs::path ReceivedFiles::partialPath(const std::string &id) const
{
    return root / partialFolder / (id + ".part");
}

fs::path ReceivedFiles::sidecarPath(const std::string &id) const
{
    return root / partialFolder / (id + ".json");
}



std::uint64_t ReceivedFiles::bytesStillOwed() const
{
    // An upload nobody has sent to for a while is no longer promised its room: a device cannot hold the
    // disk for a day by announcing a file it never sends. (It can still resume; its room is checked then.)
    const auto recently = std::chrono::steady_clock::now() - idleBeforeReplaced;
    // The caller holds the lock. An upload with a writer counts however long ago it was touched.
    std::uint64_t owed = 0;
    for (const auto &[id, upload] : uploads) {
        if (upload.writers == 0 && upload.touched < recently)
            continue;
        std::error_code ec;
        const std::uint64_t held = fs::file_size(partialPath(id), ec);
        // What is owed is the announced size less what is on the disk: 100 MB announced with 30 MB
        // held owes 70 MB. If the file cannot be measured, the whole size counts.
        owed += ec || held >= upload.size ? (ec ? upload.size : 0) : upload.size - held;
    }
    return owed;
}

std::optional<ReceivedFiles::Upload> ReceivedFiles::start(std::string_view name, std::uint64_t size,
                                                          const std::string &owner, bool fromDevice, Refusal &why)
{
    // On success `why` is None and the upload is returned; otherwise `why` holds the reason.
    const auto safe = safeFileName(name);
    if (!safe) {
        why = Refusal::BadName;
        return std::nullopt;
    }
    const auto now = std::chrono::steady_clock::now();
    bool sweepDue = false;
    {
        // The lock is held just long enough to read lastSweep and is given up before sweep, which
        // takes it again.
        std::lock_guard lock(guard);
        sweepDue = now - lastSweep > std::chrono::hours(1);
    }
    if (sweepDue)
        sweep();
    std::lock_guard lock(guard);
    // A device at its cap: its upload left alone the longest gives way, if it was left long enough.
    std::size_t open = 0;
    auto idlest = uploads.end();
    for (auto upload = uploads.begin(); upload != uploads.end(); ++upload) {
        if (upload->second.owner != owner)
            continue;
        ++open;
        // An upload being written to is counted in `open` but is not a candidate to give way.
        if (upload->second.writers == 0 && (idlest == uploads.end() || upload->second.touched < idlest->second.touched))
            idlest = upload;
    }
    if (open >= maxOpenPerDevice) {
        // Refused when every open upload has a writer, or when even the idlest one was touched too
        // recently.
        if (idlest == uploads.end() || now - idlest->second.touched < idleBeforeReplaced) {
            why = Refusal::TooMany;
            return std::nullopt;
        }
        // Done before the disk is measured, so the room it frees can serve the new upload.
        forget(idlest);
    }
    // Refused before a byte is written, with a little room left for everything else on the disk. The uploads
    // already open have been promised their room: it is not promised again.
    std::error_code ec;
    const auto space = fs::space(root, ec);
    constexpr std::uint64_t headroom = 16 * 1024 * 1024;
    const std::uint64_t promised = bytesStillOwed();
    if (ec) {
        why = Refusal::NotWritable; // the folder is gone or cannot be looked at: no question of room
        return std::nullopt;
    }
    // Each subtraction is made only after the test before it has shown that it cannot go below
    // zero, as these are unsigned. With 100 MB available, 16 MB of headroom and 50 MB promised, up
    // to 34 MB is accepted.
    if (space.available < headroom || space.available - headroom < promised ||
        space.available - headroom - promised < size) {
        why = Refusal::NoSpace;
        return std::nullopt;
    }
    Upload upload;
    upload.id = newToken().substr(0, 22);
    upload.name = *safe;
    upload.size = size;
    upload.owner = owner;
    upload.fromDevice = fromDevice;
    upload.touched = now;
    {
        // The empty .part has to exist from the start: PartialFile opens only a file that is
        // there, and the constructor drops a note that has none.
        std::ofstream partial(partialPath(upload.id), std::ios::binary | std::ios::trunc);
        std::ofstream meta(sidecarPath(upload.id), std::ios::trunc);
        meta << nlohmann::json{{"name", upload.name}, {"size", size}, {"owner", owner}, {"device", fromDevice}}.dump();
        if (!partial || !meta) {
            // The space was there a moment ago: a file that cannot be made is most often a folder that may
            // not be written, which the phone's user must hear of as such.
            const int error = errno;
            why = (error == ENOSPC
#ifdef EDQUOT
                   || error == EDQUOT
#endif
                   )
                      ? Refusal::NoSpace
                      : Refusal::NotWritable;
            // Closed first, because Windows would not remove them while these streams are open.
            partial.close();
            meta.close();
            std::error_code ignored;
            fs::remove(partialPath(upload.id), ignored);
            fs::remove(sidecarPath(upload.id), ignored);
            return std::nullopt;
        }
    }
    uploads[upload.id] = upload;
    why = Refusal::None;
    return upload;
}

std::optional<ReceivedFiles::Upload> ReceivedFiles::find(const std::string &id) const
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    if (found == uploads.end())
        return std::nullopt;
    // A copy, so that the caller holds nothing inside the map when another thread erases the
    // entry.
    return found->second;
}

std::uint64_t ReceivedFiles::claim(const std::string &id, std::function<void()> stopWriter)
{
    std::function<void()> stopOlder;
    std::uint64_t generation = 0;
    {
        // The newest writer wins: it gets a new generation number, after which holds is false for
        // the one before. The older writer stays in `writers` until it calls release. A result of
        // 0 means there is no such upload.
        std::lock_guard lock(guard);
        const auto found = uploads.find(id);
        if (found == uploads.end())
            return 0;
        ++found->second.writers;
        found->second.touched = std::chrono::steady_clock::now();
        stopOlder = std::exchange(found->second.stopWriter, std::move(stopWriter));
        generation = ++found->second.generation;
    }
    // Called with the lock given up: a callback that came back into this object, to release for
    // instance, would otherwise wait for a lock its own thread holds.
    if (stopOlder)
        stopOlder();
    return generation;
}

void ReceivedFiles::release(const std::string &id, std::uint64_t generation)
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    if (found == uploads.end())
        return;
    // Each successful claim needs one release, or the upload would count as being written to and
    // be spared by sweep for good.
    if (found->second.writers > 0)
        --found->second.writers;
    // A writer that was replaced arrives here with an older number and must leave the newer
    // writer's callback in place.
    if (found->second.generation == generation)
        found->second.stopWriter = nullptr;
    found->second.touched = std::chrono::steady_clock::now();
}

bool ReceivedFiles::holds(const std::string &id, std::uint64_t generation) const
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    // False once the upload is cancelled, completed or claimed by another writer.
    return found != uploads.end() && found->second.generation == generation;
}

std::shared_ptr<RunningHash> ReceivedFiles::hashAt(const std::string &id, std::uint64_t offset) const
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    // A running hash can be continued only from the exact byte it reached: starting lower would
    // count bytes twice, starting higher would leave some out. The caller gets the shared object
    // itself, not a copy.
    if (found == uploads.end() || !found->second.hash || found->second.hash->upTo != offset)
        return nullptr;
    return found->second.hash;
}

void ReceivedFiles::setHash(const std::string &id, std::shared_ptr<RunningHash> hash)
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    // The upload may have gone in the meantime, in which case the hash is simply dropped.
    if (found != uploads.end())
        found->second.hash = std::move(hash);
}

std::optional<std::string> ReceivedFiles::complete(const std::string &id, bool verified)
{
    // The lock is held from choosing the name to erasing the entry, so two uploads of the same
    // name cannot pick the same target. On every failure here the entry stays in the map.
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    if (found == uploads.end())
        return std::nullopt;
    const fs::path target = freeNameIn(root, found->second.name);
    std::error_code ec;
    // The parent test keeps the file directly in the received folder whatever its name. The bytes
    // on the disk must be exactly as many as were announced.
    if (target.parent_path() != root || fs::file_size(partialPath(id), ec) != found->second.size || ec)
        return std::nullopt;
    // The partial folder lies below the received one, so this is normally a move within one disk
    // and the file shows up there whole.
    fs::rename(partialPath(id), target, ec);
    if (ec)
        return std::nullopt;
    // Removed after the rename: if the program stops between the two, a note without a .part is
    // left, which the constructor clears away.
    fs::remove(sidecarPath(id), ec);
    const std::string name = utf8Of(target.filename());
    // Strictly later than the file before, even within one millisecond or with the clock set back: a watcher
    // that asks for what landed after the last time it saw misses nothing.
    const std::int64_t now = clock();
    // With the last file at 5000 and the clock showing 4990, this one gets 5001.
    const std::int64_t at = landed.empty() ? now : std::max(now, landed.back().at + 1);
    landed.push_back({name, at, verified});
    // The 1001st entry pushes out the oldest 500 and leaves 501, so landedSince cannot report
    // files from before that.
    if (landed.size() > 1000)
        landed.erase(landed.begin(), landed.begin() + 500);
    uploads.erase(found);
    return name;
}

bool ReceivedFiles::cancel(const std::string &id)
{
    {
        std::lock_guard lock(guard);
        // Erasing the entry makes holds false for a writer still at work. The lock ends with this
        // block because removeLeftovers takes it again.
        if (uploads.erase(id) == 0)
            return false;
    }
    removeLeftovers(id);
    return true;
}

void ReceivedFiles::removeLeftovers(const std::string &id)
{
    std::lock_guard lock(guard);
    // The files of an upload still in the map are in use, so a late call leaves them alone.
    if (uploads.contains(id))
        return;
    // On Windows a file a writer still holds open cannot go yet: that writer removes it when it stops.
    std::error_code ec;
    fs::remove(partialPath(id), ec);
    fs::remove(sidecarPath(id), ec);
}

void ReceivedFiles::forgetDeviceUploads()
{
    std::lock_guard lock(guard);
    // A PUT still writing one of them stops at its next piece, and removes what it recreated.
    for (auto upload = uploads.begin(); upload != uploads.end();) {
        auto next = std::next(upload);
        // Uploads that did not come from a device stay as they are.
        if (upload->second.fromDevice)
            forget(upload);
        upload = next;
    }
}

std::vector<ReceivedFiles::Landed> ReceivedFiles::landedSince(std::int64_t since) const
{
    std::lock_guard lock(guard);
    std::vector<Landed> result;
    for (const auto &file : landed)
        if (file.at > since)
            result.push_back(file);
    return result;
}


PartialFile::PartialFile(const fs::path &path)
{
#ifdef _WIN32
    // Others may remove or rename it while it is open (a cancel, a newer PUT landing the upload).
    handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Null stands for "not open" from here on, so isOpen, writeAt and the destructor need just
        // one test.
        handle = nullptr;
        noteFailure();
    }
#else
    // Without O_CREAT, so a file that a cancel has removed is not made again here.
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        noteFailure();
#endif
}

void PartialFile::noteFailure()
{
#ifdef _WIN32
    // Must follow the failed call directly, since another system call could replace the error. The
    // flag is assigned and not just set, so it speaks of the latest failure.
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
    // The system may take fewer bytes than offered, so this repeats until none are left. When it
    // returns false, part of the data may already be in the file.
    while (size > 0) {
#ifdef _WIN32
        if (!handle)
            return false;
        OVERLAPPED at{};
        // The position goes along with each write, so the handle's own position does not matter.
        // It is split into 32-bit halves: 5 GB gives a high half of 1 and a low half of 1 GB.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        // WriteFile takes a 32-bit count; the 1 GB limit keeps a larger size from being cut off in
        // the cast.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle, data, piece, &written, &at) || written == 0) {
            noteFailure();
            return false;
        }
#else
        if (fd < 0)
            return false;
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        // A signal came before anything was written, so the same piece is tried again.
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
    // Waits until the system has passed the written data on to the disk. An error can first show
    // up here, after writes that seemed to succeed, so the result needs checking as well.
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
