// The files offered to the phone: paths as the client registered them, in registration order.
#pragma once

#include "server/routes.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace norva::server {

class FileRegistry
{
public:
    // Adds each path not offered yet, in order; returns how many were new.
    std::size_t add(const std::vector<std::string> &paths);
    void clear();
    std::size_t size() const { return paths.size(); }
    const std::vector<std::string> &all() const { return paths; }
    // The JSON array of all paths; kept until the list changes, since clients poll it every few seconds.
    const std::string &json() const;

private:
    std::vector<std::string> paths;
    std::unordered_set<std::string> known;
    mutable std::string cachedJson;
    mutable bool cacheValid = false;
};

inline constexpr std::size_t uploadBodyLimit = 64 * 1024 * 1024;

// GET /get_files, POST /upload_files, DELETE /delete-all, loopback peers only.
void addFileRoutes(Routes &routes, FileRegistry &registry);

} // namespace norva::server
