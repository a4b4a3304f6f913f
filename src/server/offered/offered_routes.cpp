#include "server/offered/offered_routes.h"

#include "protocol/phone_api.h"

#include "protocol/json_scan.h"
#include "server/net/access_rule.h"
#include "server/net/http_caching.h"
#include "server/offered/offered_files.h"
#include "server/offered/zip_stream.h"
#include "server/platform/files.h"
#include "server/platform/system.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_set>

namespace norva::server::offered {

namespace phone = protocol::phone;

namespace {

struct OfferedSide
{
    FileRegistry &registry;
    TransferBoard &board;
};

std::string httpDate(std::int64_t milliseconds)
{
    const std::tm utc = calendarTime(milliseconds, true).value_or(std::tm{});
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// A tag for one exact answer body: 64-bit FNV-1a and the length.
std::string bodyTag(std::string_view body)
{
    const std::uint64_t hash = fnv1a(body);
    char text[48];
    std::snprintf(text, sizeof text, "\"%016llx-%zx\"", static_cast<unsigned long long>(hash), body.size());
    return text;
}

// The offered files as the phone sees them. A page polls this while it is open, and a long list is
// megabytes: an answer unchanged since the tag the page holds goes back as a bodiless 304.
// With ?groups=1 the answer is {"files": [...], "groups": [...]}: each file also says the folder it came in
// ("group", absent for a loose file) and its place in it ("folder"), and each group its name, its number of
// files and their size. Without it, the plain array of files that older pages read.
// The list's body. Written directly: a document of a hundred thousand objects would cost more than the look
// at the disk.
std::string listBody(FileRegistry &registry, bool withGroups)
{
    std::string body;
    const OfferedList offered = withGroups ? offeredList(registry) : OfferedList{offeredFiles(registry), {}};
    body = withGroups ? R"({"files":[)" : "[";
    bool first = true;
    for (const auto &file : offered.files) {
        if (!first)
            body += ',';
        first = false;
        body += R"({"id":)";
        protocol::json::appendQuoted(body, file.id);
        body += R"(,"name":)"; // valid UTF-8: the last part of a registered path, which had to be
        protocol::json::appendQuoted(body, file.name);
        body += R"(,"size":)";
        body += std::to_string(file.size);
        body += R"(,"modified":)";
        body += std::to_string(file.modified);
        if (withGroups && !file.group.empty()) {
            body += R"(,"group":)";
            protocol::json::appendQuoted(body, file.group);
            body += R"(,"folder":)";
            protocol::json::appendQuoted(body, file.folder);
        }
        body += '}';
    }
    body += ']';
    if (withGroups) {
        body += R"(,"groups":[)";
        first = true;
        for (const auto &group : offered.groups) {
            if (!first)
                body += ',';
            first = false;
            body += R"({"id":)";
            protocol::json::appendQuoted(body, group.id);
            body += R"(,"name":)";
            protocol::json::appendQuoted(body, group.name);
            body += R"(,"files":)";
            body += std::to_string(group.files);
            body += R"(,"size":)";
            body += std::to_string(group.size);
            body += '}';
        }
        body += "]}";
    }
    return body;
}

HttpResponse listFiles(const OfferedSide &side, const HttpRequest &request)
{
    const bool withGroups = queryValue(request.query, "groups").value_or("") == "1";
    HttpResponse answer;
    answer.body = listBody(side.registry, withGroups);
    // Names compress well (5,000 of them shrink about eightfold): a phone that takes gzip gets that copy,
    // which has a tag of its own. Only an answer that is sent is compressed; a 304 costs no compression.
    const std::string tag = bodyTag(answer.body);
    const bool zipped = answer.body.size() >= minimumGzipped && acceptsGzip(request.header("accept-encoding"));
    answer.headers.emplace_back("ETag", zipped ? gzipTag(tag) : tag);
    answer.headers.emplace_back("Cache-Control", "no-cache");
    answer.headers.emplace_back("Vary", "Accept-Encoding");
    if (holdsAnyTag(request.header("if-none-match"), {zipped ? gzipTag(tag) : tag})) {
        answer.status = 304;
        answer.body.clear();
        return answer;
    }
    if (zipped) {
        if (auto compressed = gzipped(answer.body)) {
            answer.body = std::move(*compressed);
            answer.headers.emplace_back("Content-Encoding", "gzip");
        } else {
            answer.headers.front().second = tag; // sent as it is, under its own tag
        }
    }
    return answer;
}

HttpResponse download(const OfferedSide &side, const HttpRequest &request)
{
    const std::string id = request.path.substr(std::string_view(phone::fileRoute).size());
    const auto file = offeredFile(side.registry, id);
    if (!file)
        return jsonError(404, "no such file is offered now");
    const std::string etag = "\"" + std::to_string(file->size) + "-" + std::to_string(file->modified) + "\"";
    const std::string lastModified = httpDate(file->modified);

    HttpResponse answer;
    answer.contentType = contentTypeFor(file->name);
    answer.headers = {{"Accept-Ranges", "bytes"},
                      {"ETag", etag},
                      {"Last-Modified", lastModified},
                      {"Content-Disposition", attachmentDisposition(file->name)},
                      {"X-Content-Type-Options", "nosniff"}};
    answer.file = FileSlice{file->path, 0, file->size};
    answer.headOnly = request.method == "HEAD";

    const std::string_view ifRange = request.header("if-range");
    const bool rangeStillValid = ifRange.empty() || ifRange == etag || ifRange == lastModified;
    if (const std::string_view rangeHeader = request.header("range"); !rangeHeader.empty() && rangeStillValid) {
        if (const auto range = parseRange(rangeHeader, file->size)) {
            if (!range->satisfiable) {
                HttpResponse refusal = jsonError(416, "the range is outside the file");
                refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->size));
                return refusal;
            }
            answer.status = 206;
            answer.file->offset = range->first;
            answer.file->length = range->last - range->first + 1;
            answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                             std::to_string(range->last) + "/" +
                                                             std::to_string(file->size));
        }
    }
    if (!answer.headOnly)
        answer.progress = side.board.add(file->name, "download", request.peer, answer.file->length);
    return answer;
}

// One part of a path inside an archive: never "." or "..", never a separator of any system, and no ':'
// (a drive letter, as in a group named "C:", which Windows' extractors refuse).
std::string archivePart(std::string_view part)
{
    std::string safe(part);
    std::replace(safe.begin(), safe.end(), '\\', '_');
    std::replace(safe.begin(), safe.end(), ':', '_');
    if (safe == "." || safe == "..")
        safe = "_";
    return safe;
}

// GET /api/folders/<id>.zip: a group of offered files as one ZIP, made as it is sent, with the group's name
// as its top folder.
HttpResponse folderArchive(const OfferedSide &side, const HttpRequest &request)
{
    std::string id = request.path.substr(std::string_view(phone::folderRoute).size());
    if (!id.ends_with(".zip"))
        return jsonError(404, "no such folder is offered now");
    id.resize(id.size() - 4);
    OfferedList offered = offeredList(side.registry);
    const auto group = std::find_if(offered.groups.begin(), offered.groups.end(),
                                    [&](const OfferedGroup &candidate) { return candidate.id == id; });
    if (group == offered.groups.end())
        return jsonError(404, "no such folder is offered now");
    const std::string top = archivePart(group->name);
    std::vector<ZipEntry> entries;
    entries.reserve(group->files);
    // Two names can become one once made safe ("co:lon.txt", "co_lon.txt"), or differ only in case, which
    // Windows does not tell apart: the later one is numbered, so that unpacking keeps both.
    std::unordered_set<std::string> taken;
    const auto unique = [&taken](std::string name) {
        if (taken.insert(asciiLower(name)).second)
            return name;
        const auto slash = name.rfind('/');
        const std::string folder = name.substr(0, slash + 1);
        const auto [base, extension] = splitExtension(std::string_view(name).substr(slash + 1));
        for (int n = 1;; ++n) {
            std::string numbered = folder + base + " (" + std::to_string(n) + ")" + extension;
            if (taken.insert(asciiLower(numbered)).second)
                return numbered;
        }
    };
    for (auto &file : offered.files) {
        if (file.group != id)
            continue;
        std::string name = top + "/";
        std::string_view folder = file.folder;
        while (!folder.empty()) {
            const auto slash = folder.find('/');
            if (const std::string_view part = folder.substr(0, slash); !part.empty())
                name += archivePart(part) + "/";
            folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
        }
        name = unique(name + archivePart(file.name));
        if (name.size() > 0xFFFF)
            return jsonError(500, "a name in this folder is too long for a ZIP archive");
        entries.push_back({std::move(file.path), std::move(name), file.size, file.modified});
    }
    auto zip = std::make_shared<ZipStream>(std::move(entries));
    HttpResponse answer;
    answer.contentType = "application/zip";
    answer.headers = {{"Content-Disposition", attachmentDisposition(group->name + ".zip")},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"}};
    answer.streamLength = zip->length();
    answer.headOnly = request.method == "HEAD";
    if (!answer.headOnly)
        answer.progress = side.board.add(group->name + ".zip", "download", request.peer, answer.streamLength);
    answer.stream = std::move(zip);
    return answer;
}

} // namespace

std::string listTag(FileRegistry &registry)
{
    return bodyTag(listBody(registry, true));
}

void addRoutes(Routes &routes, FileRegistry &registry, TransferBoard &board)
{
    addFileRoutes(routes, registry);
    const OfferedSide side{registry, board};
    const auto paired = Access::Paired;
    const std::size_t small = 16 * 1024;
    Route list{phone::filesRoute, {"GET"}, paired, small, std::nullopt,
               [side](const HttpRequest &r) { return listFiles(side, r); }};
    list.onWorker = true;
    list.lengthy = true; // one look at the disk per offered file
    routes.add(std::move(list));
    Route file{phone::fileRoute, {"GET", "HEAD"}, paired, small, std::nullopt,
               [side](const HttpRequest &r) { return download(side, r); }};
    file.onWorker = true;
    file.prefix = true;
    routes.add(std::move(file));

    Route folder{phone::folderRoute, {"GET", "HEAD"}, paired, small, std::nullopt,
                 [side](const HttpRequest &r) { return folderArchive(side, r); }};
    folder.onWorker = true;
    folder.lengthy = true; // one look at the disk per offered file
    folder.prefix = true;
    routes.add(std::move(folder));
}

} // namespace norva::server::offered
