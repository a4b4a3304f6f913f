/*
 * Keeps paths back to back in one string with their end offsets, spots repeats through a hash
 * index, and publishes the whole list as ready-made JSON text. A registration runs through a
 * Batch, which holds `changing` for its whole life: append() grows the tail, commit() squeezes out
 * repeats, indexes what is new and publishes. json() and size() take only `publishing`, so they
 * answer during a change, while forEach() and copy() wait for it. The HTTP side parses a body
 * straight into a Batch, trying a strict one-pass scan before the event-driven JSON parser.
 */
#include "server/offered/file_registry.h"

#include "protocol/http_api.h"
#include "protocol/json_scan.h"
#include "server/platform/memory_release.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <optional>

namespace norva::server {

namespace api = protocol::api;

// The index size must be a power of two, as probing masks the hash with size - 1. Publishing "[]"
// at once means json() has a text to give before the first change.
FileRegistry::FileRegistry() : index(1024), published(std::make_shared<const std::string>("[]")) {}

// With ends {3, 5}, path 0 is bytes 0 to 2 and path 1 is bytes 3 and 4. The view borrows from the
// arena, so it must not outlive a change to it.
std::string_view FileRegistry::pathAt(std::size_t i) const
{
    const std::uint64_t start = i == 0 ? 0 : ends[i - 1];
    return std::string_view(arena).substr(start, ends[i] - start);
}

namespace {

std::uint64_t hashOf(std::string_view path)
{
    return std::hash<std::string_view>{}(path);
}

} // namespace

// `ends[i]` must be set first, since path i is read back through pathAt(). The hash's low bits
// choose the first slot and its high half is the tag. The loop has no other exit than a free slot
// or a repeat, so it relies on reserveIndex() having left free slots.
bool FileRegistry::insertIndex(std::uint32_t i, std::uint64_t hash)
{
    const std::size_t mask = index.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::optional<std::string_view> path;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        Slot &at = index[slot];
        if (at.entry == 0) {
            at = {i + 1, tag};
            return true;
        }
        if (at.tag == tag) {
            if (!path)
                path = pathAt(i);
            // Different paths can share a tag, so only comparing the texts proves a repeat.
            if (pathAt(at.entry - 1) == *path)
                return false;
        }
    }
}

// Keeps the index at most three quarters full for `paths` entries.
void FileRegistry::reserveIndex(std::size_t paths)
{
    std::size_t size = index.size();
    // 768 paths still fit 1024 slots (3072 against 3072); the 769th doubles the index to 2048.
    while (paths * 4 > size * 3)
        size *= 2;
    if (size == index.size())
        return;
    std::vector<Slot> old(size);
    old.swap(index);
    const std::size_t mask = index.size() - 1;
    for (const Slot &slot : old) {
        if (slot.entry == 0)
            continue;
        // The full hash is not kept: the path decides the new home, its tag stays.
        std::size_t at = hashOf(pathAt(slot.entry - 1)) & mask;
        // No comparison of paths here: those already indexed are known to differ, so the first
        // free slot will do.
        while (index[at].entry != 0)
            at = (at + 1) & mask;
        index[at] = slot;
    }
}

// Called with `changing` held, so the paths stand still while the text is built. `publishing` is
// taken only to swap in the text and its count together; a reader still holding the previous text
// keeps it alive through its own pointer.
void FileRegistry::publish()
{
    std::string json;
    // Two quotes and a comma for each path, plus the brackets. Escapes can push the text past
    // this, and then it simply grows.
    json.reserve(arena.size() + 3 * count + 2);
    json += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            json += ',';
        protocol::json::appendQuoted(json, pathAt(i));
    }
    json += ']';
    auto snapshot = std::make_shared<const std::string>(std::move(json));
    std::lock_guard guard(publishing);
    published = std::move(snapshot);
    publishedCount = count;
}

std::shared_ptr<const std::string> FileRegistry::json() const
{
    std::lock_guard guard(publishing);
    return published;
}

std::size_t FileRegistry::size() const
{
    std::lock_guard guard(publishing);
    return publishedCount;
}

// `visit` runs with `changing` held, so it must not change or copy this registry (the mutex is not
// recursive), and a slow one holds up registrations.
void FileRegistry::forEach(const std::function<bool(std::string_view)> &visit) const
{
    std::lock_guard guard(changing);
    for (std::size_t i = 0; i < count; ++i)
        if (!visit(pathAt(i)))
            return;
}

FileRegistry::Copy FileRegistry::copy() const
{
    Copy copied;
    std::lock_guard guard(changing);
    copied.ends.assign(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(count));
    copied.arena = arena.substr(0, count == 0 ? 0 : ends[count - 1]);
    copied.dropStarts = dropStarts;
    return copied;
}

void FileRegistry::Copy::forEachInDrops(const std::function<void(std::string_view, std::size_t)> &visit) const
{
    std::size_t drop = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        // With dropStarts {0, 3}, paths 0 to 2 report drop 0, and path 3 steps on to drop 1.
        while (drop + 1 < dropStarts.size() && dropStarts[drop + 1] <= i)
            ++drop;
        const std::uint64_t start = i == 0 ? 0 : ends[i - 1];
        visit(std::string_view(arena).substr(start, ends[i] - start), drop);
    }
}

std::size_t FileRegistry::add(const std::vector<std::string> &paths)
{
    Batch batch(*this);
    for (const auto &path : paths)
        batch.append(path);
    return batch.commit();
}

void FileRegistry::clear()
{
    bool had = false;
    {
        std::lock_guard guard(changing);
        had = count > 0;
        const bool large = arena.capacity() >= 1024 * 1024;
        // Swapping with fresh objects gives the capacity back; clearing them in place could keep
        // millions of paths' worth allocated.
        std::string().swap(arena);
        std::vector<std::uint64_t>().swap(ends);
        std::vector<Slot>(1024).swap(index);
        std::vector<std::size_t>().swap(dropStarts);
        count = 0;
        publish();
        if (large)
            releaseFreedMemory();
    }
    // Raised outside the lock so that receivers can read the registry. Clearing an empty one
    // raises nothing.
    if (had)
        changed();
}

// The lock is declared before the two marks and so is taken before they are read. They record
// where the offered paths end, which is where discard() cuts back to.
FileRegistry::Batch::Batch(FileRegistry &registry)
    : registry(registry), lock(registry.changing), firstNew(registry.count), arenaStart(registry.arena.size())
{
}

FileRegistry::Batch::~Batch()
{
    if (!done)
        discard();
    // Let go by hand, because the member would unlock only after this body, and a receiver of
    // `changed` calling copy() would then deadlock.
    lock.unlock();
    if (added)
        registry.changed();
}

void FileRegistry::Batch::append(std::string_view path)
{
    registry.arena += path;
    registry.ends.push_back(registry.arena.size());
}

void FileRegistry::Batch::discard()
{
    done = true;
    registry.arena.resize(arenaStart);
    registry.ends.resize(firstNew);
}

// With "a" offered and "b", "a", "cc" appended, the arena is "abacc" with ends {1, 2, 3, 5}. "b"
// stays in place, the second "a" is found in the index, and "cc" moves down over it: "abcc" with
// ends {1, 2, 4}, and 2 is returned.
std::size_t FileRegistry::Batch::commit()
{
    done = true;
    auto &r = registry;
    // Repeats are dropped by moving each new path that is really new down next to the kept ones, in order.
    std::size_t kept = firstNew;
    std::uint64_t writeAt = arenaStart;
    std::uint64_t readStart = arenaStart; // where path i starts in the layout as appended
    const std::size_t appended = r.ends.size();
    // Sized for the case without repeats before the loop, so that insertIndex() finds a free slot
    // each time and the index is not rebuilt midway.
    r.reserveIndex(appended);
    for (std::size_t i = firstNew; i < appended; ++i) {
        const std::uint64_t oldEnd = r.ends[i];
        const std::uint64_t length = oldEnd - readStart;
        // The two ranges may overlap when a long path moves down a little, hence memmove.
        if (writeAt != readStart)
            std::memmove(r.arena.data() + writeAt, r.arena.data() + readStart, length);
        // Needed before insertIndex() reads the path. After a repeat `kept` stays, so the next
        // path overwrites this end, or the final resize cuts it off.
        r.ends[kept] = writeAt + length;
        const std::string_view path(r.arena.data() + writeAt, length);
        if (r.insertIndex(static_cast<std::uint32_t>(kept), hashOf(path))) {
            ++kept;
            writeAt += length;
        }
        readStart = oldEnd;
    }
    r.ends.resize(kept);
    r.arena.resize(writeAt);
    if (kept > firstNew)
        r.dropStarts.push_back(firstNew);
    r.count = kept;
    r.publish();
    added = added || kept > firstNew;
    return kept - firstNew;
}

namespace {

// Walks the body's events without building a document: the strings of "file_paths" go straight into the
// registry's store, everything else is checked and skipped. A repeated key counts the last time, as in a
// parsed document, so the verdict on "file_paths" waits for the end of the body.
class RegistrationParser : public nlohmann::json_sax<nlohmann::json>
{
public:
    explicit RegistrationParser(FileRegistry::Batch &batch) : batch(batch) {}

    enum class Paths
    {
        Missing,
        Texts,      // an array of texts
        NotTexts,   // an array with something else in it
        NotAnArray,
    };
    Paths paths = Paths::Missing;
    bool notAnObject = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t &) override { return value(); }
    bool binary(binary_t &) override { return value(); }
    bool string(string_t &text) override
    {
        // Depth 1 is inside the body's object and depth 2 inside the "file_paths" array, so a text
        // nested deeper, as in [["x"]], is not taken for a path.
        if (inPaths && depth == 2) {
            batch.append(text);
            return true;
        }
        return value();
    }
    bool start_object(std::size_t) override
    {
        if (!container())
            return false;
        ++depth;
        return true;
    }
    bool end_object() override
    {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (depth == 1 && pathsKey) {
            startValue(Paths::Texts);
            inPaths = true;
            ++depth;
            return true;
        }
        if (!container())
            return false;
        ++depth;
        return true;
    }
    bool end_array() override
    {
        --depth;
        // An inner array closing leaves depth at 2 or more; only the end of the "file_paths" array
        // itself comes back to 1.
        if (depth == 1)
            inPaths = false;
        return true;
    }
    bool key(string_t &name) override
    {
        // Keys of nested objects are ignored, so {"other":{"file_paths":[]}} still counts as
        // missing.
        if (depth == 1)
            pathsKey = name == api::filePathsKey;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    // A new value for "file_paths" replaces what an earlier one brought.
    void startValue(Paths kind)
    {
        // discard() marks the batch done, and reopen() is what makes its destructor drop later
        // appends if the body turns out bad.
        batch.discard();
        batch.reopen();
        paths = kind;
    }
    // A scalar somewhere in the body.
    bool value()
    {
        if (depth == 0) {
            notAnObject = true;
            return false;
        }
        if (inPaths && depth == 2)
            paths = Paths::NotTexts;
        else if (depth == 1 && pathsKey)
            startValue(Paths::NotAnArray);
        return true;
    }
    bool container()
    {
        if (depth == 0)
            return true; // the body itself
        if (inPaths && depth == 2)
            paths = Paths::NotTexts;
        else if (depth == 1 && pathsKey)
            startValue(Paths::NotAnArray);
        return true;
    }

    FileRegistry::Batch &batch;
    int depth = 0;
    bool pathsKey = false;
    bool inPaths = false;
};

// The shape the PC client sends, {"file_paths":["...","..."]} without whitespace or escapes, read in one
// pass. Anything else (or anything doubtful) is left to the full parser: returns false, having appended
// nothing that stays.
bool registerPlainBody(FileRegistry::Batch &batch, std::string_view body)
{
    // An empty list passes too: nothing remains between prefix and "]}", the loop is skipped, and
    // the commit adds 0.
    const std::string prefix = std::string("{\"") + api::filePathsKey + "\":[";
    if (body.size() < prefix.size() + 2 || body.substr(0, prefix.size()) != prefix ||
        body.substr(body.size() - 2) != "]}")
        return false;
    std::string_view rest = body.substr(prefix.size(), body.size() - prefix.size() - 2);
    bool first = true;
    while (!rest.empty()) {
        if (!first) {
            if (rest.front() != ',' || rest.size() == 1)
                return false; // a trailing comma is not JSON
            rest.remove_prefix(1);
        }
        first = false;
        if (rest.empty() || rest.front() != '"')
            return false;
        std::size_t end = 1;
        while (end < rest.size()) {
            const auto c = static_cast<unsigned char>(rest[end]);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++end;
        }
        // This also catches a body whose closing "]}" belongs to an unfinished text, as the quote
        // is then never found.
        if (end >= rest.size() || rest[end] != '"')
            return false; // an escape or a control character: the full parser decides
        const std::string_view text = rest.substr(1, end - 1);
        if (!protocol::json::isValidUtf8(text))
            return false;
        batch.append(text);
        // For "ab","c" the closing quote is at 3: the text is the 2 bytes before it, and 4 bytes
        // go, leaving ,"c" for the next round.
        rest.remove_prefix(end + 1);
    }
    return true;
}

} // namespace

HttpResponse registerPaths(FileRegistry &registry, std::string_view body)
{
    // The JSON reader would take a NUL byte for the end of the text and ignore what follows it.
    if (std::memchr(body.data(), '\0', body.size()))
        return jsonError(400, "body is not valid JSON");
    // The early returns below need no cleanup: the batch's destructor drops whatever was appended.
    FileRegistry::Batch batch(registry);
    if (registerPlainBody(batch, body)) {
        const std::size_t added = batch.commit();
        // size() takes only `publishing`, so it can be called while the batch holds `changing`,
        // and it already counts what commit() published. Receivers of `changed` run after this
        // answer is built, when the batch is destroyed.
        return jsonAnswer({{"added", added}, {"total", registry.size()}});
    }
    // The quick scan may have appended some paths before giving up; they must go, or the full
    // parser would append them a second time.
    batch.discard();
    batch.reopen();
    RegistrationParser parser(batch);
    const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &parser);
    const std::string key = std::string("\"") + api::filePathsKey + "\"";
    // Tested before `parsed`, because a bare scalar stops the parser as well and would otherwise
    // be reported as invalid JSON.
    if (parser.notAnObject)
        return jsonError(400, "body must be a JSON object");
    if (!parsed)
        return jsonError(400, "body is not valid JSON");
    switch (parser.paths) {
    case RegistrationParser::Paths::Missing:
        return jsonError(400, "missing " + key);
    case RegistrationParser::Paths::NotAnArray:
        return jsonError(400, key + " must be an array");
    case RegistrationParser::Paths::NotTexts:
        return jsonError(400, "every element of " + key + " must be a text");
    case RegistrationParser::Paths::Texts:
        break;
    }
    const std::size_t added = batch.commit();
    return jsonAnswer({{"added", added}, {"total", registry.size()}});
}

// The handlers hold the registry by reference, so it must outlive the routes.
void addFileRoutes(Routes &routes, FileRegistry &registry)
{
    Route list{api::getFilesRoute, {"GET"}, Access::LoopbackOnly, 16 * 1024, std::nullopt,
               [&registry](const HttpRequest &) {
                   HttpResponse response;
                   // The response shares the published text instead of copying it, and a later
                   // change publishes a new text without touching this one.
                   response.sharedBody = registry.json();
                   return response;
               }};
    Route upload{api::uploadFilesRoute, {"POST"}, Access::LoopbackOnly, uploadBodyLimit, "application/json",
                 [&registry](const HttpRequest &request) { return registerPaths(registry, request.body); }};
    upload.onWorker = true;
    upload.lengthy = true; // millions of paths, parsed with the registry held
    Route clear{api::deleteAllRoute, {"DELETE"}, Access::LoopbackOnly, 16 * 1024, std::nullopt,
                [&registry](const HttpRequest &) {
                    registry.clear();
                    return jsonAnswer({{"total", 0}});
                }};
    clear.onWorker = true;
    clear.lengthy = true; // waits for a registration under way
    routes.add(std::move(list));
    routes.add(std::move(upload));
    routes.add(std::move(clear));
}

} // namespace norva::server
