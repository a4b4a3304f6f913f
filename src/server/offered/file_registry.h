// The files offered to the phone: paths as the client registered them, in registration order.
//
// A registration may hold millions of short paths, so they are kept packed (one text holding them all, the
// end of each, and an open-addressing index for spotting repeats) rather than as one string object each.
// Safe to use from several threads: changes are made one at a time (on a worker), and readers get
// the last published list without waiting for a change under way.
#pragma once

#include "server/net/routes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "server/net/signal.h"
#include <string>
#include <string_view>
#include <vector>

namespace norva::server {

class FileRegistry
{
public:
    FileRegistry();

    // Adds each path not offered yet, in order; returns how many were new.
    std::size_t add(const std::vector<std::string> &paths);
    void clear();
    std::size_t size() const;
    // Calls `visit` with each path in order, without copying them, until it returns false.
    void forEach(const std::function<bool(std::string_view)> &visit) const;
    // The paths as they stand, copied packed as they are kept (a few allocations however many paths): for
    // a caller that does slow work for each path (a look at the disk), so that it holds up no other reader
    // meanwhile.
    struct Copy
    {
        std::string arena;
        std::vector<std::uint64_t> ends;
        std::vector<std::size_t> dropStarts;
        // Calls `visit` with each path in order and the number of the registration (the drop on the PC) that
        // offered it: 0 for the first registration still offered, counting only those that added paths.
        void forEachInDrops(const std::function<void(std::string_view, std::size_t)> &visit) const;
    };
    Copy copy() const;
    // The JSON array of all paths, as last published.
    std::shared_ptr<const std::string> json() const;
    // The paths offered changed (some were added, or all went); on the thread that changed them, once the
    // change is complete and the registry free again.
    Signal<> changed;

    // A registration being parsed: paths are appended to the store's tail and become offered (repeats
    // dropped) only by commit(); a registration that fails half way leaves the list as it was.
    class Batch
    {
    public:
        explicit Batch(FileRegistry &registry);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
        void append(std::string_view path);
        // Drops what was appended; reopen() then starts over.
        void discard();
        void reopen() { done = false; }
        std::size_t commit(); // returns how many were new
    private:
        FileRegistry &registry;
        std::unique_lock<std::mutex> lock;
        std::size_t firstNew;
        std::size_t arenaStart;
        bool done = false;
        bool added = false; // the commit added paths: told once the lock is let go
    };

private:
    std::string_view pathAt(std::size_t index) const;
    // Slots of the index: the path's number + 1 (0 when free) and the high half of its hash, so that most
    // probes are settled without looking at the path itself.
    struct Slot
    {
        std::uint32_t entry = 0;
        std::uint32_t tag = 0;
    };
    bool insertIndex(std::uint32_t index, std::uint64_t hash); // false when an equal path is indexed already
    void reserveIndex(std::size_t paths);
    void publish();

    mutable std::mutex changing; // held for a whole change
    std::string arena;
    std::vector<std::uint64_t> ends;  // ends[i]: one past path i in the arena
    std::vector<Slot> index;          // open addressing, linear probing; size a power of two
    std::size_t count = 0;            // paths offered (the first `count` of `ends`)
    std::vector<std::size_t> dropStarts; // the first path of each registration that added any

    mutable std::mutex publishing;
    std::shared_ptr<const std::string> published;
    std::size_t publishedCount = 0;
};

inline constexpr std::size_t uploadBodyLimit = 64 * 1024 * 1024;

// GET /get_files, POST /upload_files, DELETE /delete-all, loopback peers only. Registration and clearing
// run on the server's workers for lengthy work.
void addFileRoutes(Routes &routes, FileRegistry &registry);

// The registration body {"file_paths": [...]} parsed straight into the registry: 200 with the counts, or the
// 400 that says what is wrong (and nothing changed).
HttpResponse registerPaths(FileRegistry &registry, std::string_view body);

} // namespace norva::server
