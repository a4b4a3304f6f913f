// The files the PC offers, as the phones see them: ids and names (never the PC's folders), grouped by the
// folder they were dropped in, with what a download needs (content type, file name, byte ranges).
#pragma once

#include "server/offered/file_registry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::server {

// The 64-bit FNV-1a hash of the bytes.
std::uint64_t fnv1a(std::string_view bytes);
// A stable id for a registered path: 16 hexadecimal digits of its 64-bit FNV-1a hash.
std::string fileId(std::string_view path);

struct OfferedFile
{
    std::string id;
    std::string name; // the last component only
    std::uint64_t size = 0;
    std::int64_t modified = 0; // milliseconds since 1970
    std::filesystem::path path;
    std::string group;  // the id of the folder it came in, empty for a loose file
    std::string folder; // its folder within that one, '/' between parts, empty at its top
};

// The files of one drop on the PC that came from a folder: named after the deepest folder that holds them
// all, each file with its path below it.
struct OfferedGroup
{
    std::string id;
    std::string name;
    std::size_t files = 0;
    std::uint64_t size = 0;
};

struct OfferedList
{
    std::vector<OfferedFile> files;
    std::vector<OfferedGroup> groups;
};

// The registered files that exist now, in registration order.
std::vector<OfferedFile> offeredFiles(const FileRegistry &registry);
// The same with their groups: one registration is one drop; a drop whose files all sit in one folder stays
// loose, as single files.
OfferedList offeredList(const FileRegistry &registry);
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

} // namespace norva::server
