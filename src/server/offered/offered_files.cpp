/*
 * Turns the registered paths into the list the phones are shown, and works out the header values a
 * download needs. Files are looked up on the disk at each call, so one that has gone drops out of
 * the answers without being unregistered. Listing with groups gathers the found files drop by drop
 * and, when a drop ends, works out the deepest folder they share. Ids and folder comparisons rest
 * on the registered text, and the folder helpers return views into it, so that text must outlive
 * them.
 */
#include "server/offered/offered_files.h"

#include "server/net/http_types.h"
#include "server/platform/files.h"
#include "server/platform/system.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace norva::server {

namespace fs = std::filesystem;

namespace {

// Gives nothing when the platform has no regular-file facts for the path. The id is hashed from
// the registered text, not from the converted path, so that offeredFile() finds it again. Group
// and folder stay empty here; groupDrop() fills them in.
std::optional<OfferedFile> describe(std::string_view registered)
{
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

std::uint64_t fnv1a(std::string_view bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and
        // the hash would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string fileId(std::string_view path)
{
    std::uint64_t hash = fnv1a(path);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id(16, '0');
    // Filled from the right, four bits at a time, so leading zeros stay: a hash of 0x1f ends in
    // "1f" after fourteen zeros.
    for (int i = 15; i >= 0; --i, hash >>= 4)
        id[static_cast<std::size_t>(i)] = hex[hash & 15];
    return id;
}

std::vector<OfferedFile> offeredFiles(const FileRegistry &registry)
{
    std::vector<OfferedFile> files;
    registry.copy().forEachInDrops([&](std::string_view path, std::size_t) {
        if (auto file = describe(path))
            files.push_back(std::move(*file));
    });
    return files;
}

namespace {

std::size_t lastSeparator(std::string_view path)
{
    // Counts down to 1 and looks at i - 1, because an unsigned index could not go below 0 to end
    // the loop.
    for (std::size_t i = path.size(); i > 0; --i)
        if (isPathSeparator(path[i - 1]))
            return i - 1;
    return std::string_view::npos;
}

std::string_view parentOf(std::string_view path)
{
    const std::size_t cut = lastSeparator(path);
    // A cut at 0 keeps the separator, so that the root stays a folder: "/x" gives "/", "/a/x"
    // gives "/a", and "x" gives an empty view.
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut == 0 ? 1 : cut);
}

// The deepest folder holding both folders, compared part by part as the registered text has them.
std::string_view commonFolder(std::string_view a, std::string_view b)
{
    std::size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same])
        ++same;
    // The shorter text counts as a folder of the longer one only at a part's boundary: "/a" holds
    // "/a/b", but "/a/b" does not hold "/a/bc". The look one character back is for a root such as
    // "/", which already ends in its separator. Equal sizes are tested first, which keeps b[same]
    // in range.
    if (same == a.size() && (same == b.size() || isPathSeparator(b[same]) || (same > 0 && isPathSeparator(a[same - 1]))))
        return a;
    if (same == b.size() && (isPathSeparator(a[same]) || (same > 0 && isPathSeparator(b[same - 1]))))
        return b;
    // The texts part inside a name, so the half-matched part is dropped: "/a/bc" and "/a/bd" agree
    // on "/a/b", which is cut back to "/a".
    const std::size_t cut = lastSeparator(a.substr(0, same));
    return cut == std::string_view::npos ? std::string_view() : a.substr(0, cut == 0 ? 1 : cut);
}

// `folder` below `top`, '/' between parts; empty when they are the same.
std::string below(std::string_view folder, std::string_view top)
{
    // `top` must be a folder holding `folder`, or empty; a size no greater than its own then means
    // the same folder.
    if (folder.size() <= top.size())
        return {};
    // No common folder at all (two drives in one drop): the whole folder, without its leading separators.
    const std::size_t skip = top.empty() ? 0 : top.size() + (isPathSeparator(top.back()) ? 0 : 1);
    std::string rest(folder.substr(skip));
    while (!rest.empty() && isPathSeparator(rest.front()))
        rest.erase(0, 1);
    std::replace_if(rest.begin(), rest.end(), isPathSeparator, '/');
    return rest;
}

// Sorts one drop's files (`files` from `first` on, registered as `registered`) into a group, or leaves them
// loose when they all sit in one folder.
void groupDrop(std::vector<OfferedFile> &files, std::size_t first, const std::vector<std::string> &registered,
               std::vector<OfferedGroup> &groups)
{
    if (registered.empty())
        return;
    // Starts from the first file's folder and can only get shorter as the loop meets the others.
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
    // A root has no last part to be named after: "/" and an empty top become "Files".
    if (group.name.empty())
        group.name = top.empty() || isPathSeparator(top.front()) ? "Files" : std::string(top);
    // The first found file's path is hashed in too, so that two drops with the same top but
    // different first files get different ids.
    group.id = fileId("folder\n" + std::string(top) + "\n" + registered.front());
    for (std::size_t i = first; i < files.size(); ++i) {
        files[i].group = group.id;
        // `registered` holds one path per file from `first` on, in the same order; a mismatch
        // would give files the wrong folder.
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
    // Each path is looked up on the disk: from a copy, so that nobody waits for the registry meanwhile.
    registry.copy().forEachInDrops([&](std::string_view path, std::size_t drop) {
        // A new drop number closes the drop before it. If the first number is not 0, this runs
        // with nothing gathered and groupDrop() returns at once.
        if (drop != currentDrop) {
            groupDrop(list.files, dropFirst, registered, list.groups);
            currentDrop = drop;
            dropFirst = list.files.size();
            registered.clear();
        }
        // A missing file is left out of both lists, which keeps them in step.
        if (auto file = describe(path)) {
            list.files.push_back(std::move(*file));
            registered.emplace_back(path);
        }
    });
    // No later path closes the last drop, so it is grouped here.
    groupDrop(list.files, dropFirst, registered, list.groups);
    return list;
}

std::optional<OfferedFile> offeredFile(const FileRegistry &registry, std::string_view id)
{
    std::optional<std::string> found;
    // The id is compared with each path's hash and is not itself turned into a path. The disk is
    // looked at after the walk, for the match alone.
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
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    // What follows the last dot decides: "a.tar.gz" is looked up as "gz", and a name ending in a
    // dot as an empty extension, both unknown here.
    const auto found = types.find(asciiLower(name.substr(dot + 1)));
    return found == types.end() ? "application/octet-stream" : found->second;
}

std::string attachmentDisposition(const std::string &utf8Name)
{
    std::string fallback;
    for (const char c : utf8Name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // UTF-8 continuation bytes (10xxxxxx) add nothing: "é" is C3 A9 and gives one '_'.
            if ((byte & 0xC0) != 0x80)
                fallback += '_'; // one stand-in per non-ASCII character
        } else if (byte < 0x20 || c == '"' || c == '\\' || byte == 0x7F) {
            // A quote or backslash would end or escape the quoted string, and a line break would
            // end the header.
            fallback += '_';
        } else {
            fallback += c;
        }
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : utf8Name) {
        const auto byte = static_cast<unsigned char>(c);
        // These characters may stand as they are in the extended form; other bytes are escaped one
        // by one, so "é" becomes %C3%A9 and a space %20.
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
        // Nineteen digits fit in 64 bits, so stoull cannot throw for overflow. The digit check
        // also keeps out the signs and spaces that stoull would accept.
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
        // Also keeps size - 1 below from wrapping round for an empty file.
        if (*suffix == 0 || size == 0)
            return ByteRange{false};
        // For 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to the whole file, 0 to 999.
        return ByteRange{true, size - std::min(*suffix, size), size - 1};
    }
    const auto first = number(from);
    if (!first)
        return std::nullopt;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        const auto end = number(to);
        // An end before the start is malformed, not unsatisfiable: the header is ignored.
        if (!end || *end < *first)
            return std::nullopt;
        // An end past the file is cut to its last byte: "900-5000" of 1000 bytes gives 900 to 999.
        last = std::min(*end, last);
    }
    // Catches each start in an empty file too. Past this point first <= last < size, so a caller
    // can take last - first + 1 as the length.
    if (*first >= size)
        return ByteRange{false};
    return ByteRange{true, *first, last};
}

} // namespace norva::server
