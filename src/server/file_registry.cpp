/*
 * Keeps a list of path strings without duplicates and serves it over three HTTP routes that read,
 * extend and empty it. Every change marks the cached JSON text stale and the next read rebuilds
 * it, so polling an unchanged list costs one string copy. The handlers capture the registry by
 * reference, so it must outlive the routes table. Nothing locks, so all calls must come from one
 * thread.
 */
#include "server/file_registry.h"

#include <nlohmann/json.hpp>

namespace norva::server {

std::size_t FileRegistry::add(const std::vector<std::string> &newPaths)
{
    std::size_t added = 0;
    for (const auto &path : newPaths) {
        // The set decides what is new and the vector keeps the order: adding a, b, a to an empty
        // list stores a, b and returns 2.
        if (known.insert(path).second) {
            paths.push_back(path);
            ++added;
        }
    }
    // A call that brought only duplicates leaves the cached text valid.
    if (added)
        cacheValid = false;
    return added;
}

void FileRegistry::clear()
{
    paths.clear();
    known.clear();
    cacheValid = false;
}

const std::string &FileRegistry::json() const
{
    if (!cacheValid) {
        // dump() throws on invalid UTF-8. Paths from upload() have passed the parser, which
        // rejects it; any other caller of add() must ensure it.
        cachedJson = nlohmann::json(paths).dump();
        cacheValid = true;
    }
    return cachedJson;
}

namespace {

HttpResponse jsonResponse(const nlohmann::json &value)
{
    HttpResponse response;
    response.body = value.dump();
    return response;
}

// The whole body is checked before anything is added, so a bad request changes nothing.
HttpResponse upload(FileRegistry &registry, const HttpRequest &request)
{
    const auto body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded())
        return jsonError(400, "body is not valid JSON");
    if (!body.is_object())
        return jsonError(400, "body must be a JSON object");
    const auto found = body.find("file_paths");
    if (found == body.end())
        return jsonError(400, "missing \"file_paths\"");
    if (!found->is_array())
        return jsonError(400, "\"file_paths\" must be an array");
    std::vector<std::string> paths;
    paths.reserve(found->size());
    for (const auto &element : *found) {
        if (!element.is_string())
            return jsonError(400, "every element of \"file_paths\" must be a text");
        paths.push_back(element.get<std::string>());
    }
    const std::size_t added = registry.add(paths);
    // With only a registered, posting a and b answers added 1, total 2.
    return jsonResponse({{"added", added}, {"total", registry.size()}});
}

} // namespace

void addFileRoutes(Routes &routes, FileRegistry &registry)
{
    routes.add({"/get_files",
                {"GET"},
                Access::LoopbackOnly,
                16 * 1024,
                std::nullopt,
                [&registry](const HttpRequest &) {
                    HttpResponse response;
                    response.body = registry.json();
                    return response;
                }});
    routes.add({"/upload_files",
                {"POST"},
                Access::LoopbackOnly,
                uploadBodyLimit,
                "application/json",
                [&registry](const HttpRequest &request) { return upload(registry, request); }});
    routes.add({"/delete-all",
                {"DELETE"},
                Access::LoopbackOnly,
                16 * 1024,
                std::nullopt,
                [&registry](const HttpRequest &) {
                    registry.clear();
                    return jsonResponse({{"total", 0}});
                }});
}

} // namespace norva::server
