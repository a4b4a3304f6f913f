#include "server/received/received_files.h"

#include "protocol/json_scan.h"
#include "server/net/http_types.h"
#include "server/platform/files.h"
#include "server/platform/random.h"
#include "server/platform/system.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace norva::server {

namespace fs = std::filesystem;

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
    const std::string stem = asciiLower(safe.substr(0, safe.find('.')));
    std::string trimmedStem = stem;
    while (!trimmedStem.empty() && trimmedStem.back() == ' ')
        trimmedStem.pop_back();
    if (std::find(reserved.begin(), reserved.end(), trimmedStem) != reserved.end())
        safe = "_" + safe;
    // At most 255 bytes, cut on a character boundary, keeping the extension when it is short.
    if (safe.size() > 255) {
        const auto dot = safe.rfind('.');
        std::string extension = dot != std::string::npos && safe.size() - dot <= 16 ? safe.substr(dot) : "";
        std::string base = safe.substr(0, 255 - extension.size());
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
            base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0)
            base.pop_back();
        safe = base + extension;
    }
    return safe;
}

namespace {

// `text` (UTF-8) without its last character.
void dropLastCharacter(std::string &text)
{
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80)
        --end;
    text.erase(end > 0 ? end - 1 : 0);
}

} // namespace

fs::path freeNameIn(const fs::path &folder, const std::string &name)
{
    const auto [base, extension] = splitExtension(name);
    std::error_code ec;
    for (int n = 0;; ++n) {
        const std::string added = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
        std::string shortened = base;
        while (!shortened.empty() && !nameFitsIn(folder, shortened + added + extension))
            dropLastCharacter(shortened);
        // Windows drops trailing dots and spaces: a shortened name must not end with one.
        while (n == 0 && extension.empty() && !shortened.empty() &&
               (shortened.back() == '.' || shortened.back() == ' '))
            shortened.pop_back();
        if (shortened.empty())
            shortened = base; // no room at all in this folder: the name as it is, and the system says why
        const fs::path candidate = folder / pathFromUtf8(shortened + added + extension);
        if (!fs::exists(candidate, ec))
            return candidate;
    }
}

namespace {

// Room left on the disk for everything else: no upload may take the last of it.
constexpr std::uint64_t spaceHeadroom = 16 * 1024 * 1024;

// Whether `available` bytes hold `wanted` beside `promised` and the headroom.
bool spaceHolds(std::uint64_t available, std::uint64_t promised, std::uint64_t wanted)
{
    return available >= spaceHeadroom && available - spaceHeadroom >= promised &&
           available - spaceHeadroom - promised >= wanted;
}

bool isUploadId(std::string_view id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

} // namespace

ReceivedFiles::ReceivedFiles(fs::path folder, std::function<std::int64_t()> clock)
    : root(std::move(folder)), clock(clock ? std::move(clock) : std::function<std::int64_t()>(nowMilliseconds))
{
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec))
        throw std::runtime_error("cannot make the received-files folder " + utf8Of(root));
    fs::create_directories(root / partialFolder, ec);
    takeUpLandedNotes();
    const auto now = fs::file_time_type::clock::now();
    for (const auto &entry : fs::directory_iterator(root / partialFolder, ec)) {
        if (entry.path().extension() != ".json")
            continue;
        const std::string id = entry.path().stem().string();
        std::error_code statError;
        const fs::path partial = partialPath(id);
        const auto modified = fs::last_write_time(partial, statError);
        if (!isUploadId(id) || statError || now - modified > std::chrono::hours(24)) {
            fs::remove(partial, statError);
            fs::remove(entry.path(), statError);
            continue;
        }
        std::ifstream in(entry.path());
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
        upload.received = fs::file_size(partial, statError);
        // Notes written before the owner was kept: most likely a phone's.
        upload.owner = meta.contains("owner") && meta["owner"].is_string() ? meta["owner"].get<std::string>() : "";
        upload.fromDevice = !meta.contains("device") || !meta["device"].is_boolean() || meta["device"].get<bool>();
        upload.touched = std::chrono::steady_clock::now();
        uploads[id] = upload;
    }
    sweep();
}

void ReceivedFiles::takeUpLandedNotes()
{
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto &entry : fs::directory_iterator(root / partialFolder, ec)) {
        if (entry.path().extension() != ".landed")
            continue;
        const std::string id = entry.path().stem().string();
        std::error_code missing;
        const auto written = fs::last_write_time(entry.path(), missing);
        // Killed between the note and the rename: the upload is still open, its partial file whole.
        const bool stillOpen = fs::exists(partialPath(id), missing) && fs::exists(sidecarPath(id), missing);
        std::ifstream in(entry.path());
        const auto note = nlohmann::json::parse(in, nullptr, false);
        in.close();
        const bool readable = note.is_object() && note.contains("name") && note["name"].is_string() &&
                              note.contains("at") && note["at"].is_number_integer();
        if (!isUploadId(id) || missing || now - written > std::chrono::hours(24) || stillOpen || !readable) {
            fs::remove(entry.path(), missing);
            continue;
        }
        Landed file;
        file.name = note["name"].get<std::string>();
        file.at = note["at"].get<std::int64_t>();
        file.verified = note.value("verified", false);
        file.size = note.value("size", std::uint64_t(0));
        landedUploads[id] = file;
        fs::remove(sidecarPath(id), missing); // killed between the rename and the note's removal
    }
    // What landed in the last day is told again to a PC that asks what it missed: the server may have been
    // killed between a landing and telling the PC of it.
    for (const auto &[id, file] : landedUploads)
        landed.push_back(file);
    std::sort(landed.begin(), landed.end(), [](const Landed &a, const Landed &b) { return a.at < b.at; });
    if (landed.size() > 1000)
        landed.erase(landed.begin(), landed.end() - 1000);
}

void ReceivedFiles::sweep()
{
    std::lock_guard lock(guard);
    lastSweep = std::chrono::steady_clock::now();
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (auto upload = uploads.begin(); upload != uploads.end();) {
        std::error_code statError;
        const auto modified = fs::last_write_time(partialPath(upload->first), statError);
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
        if (entry.path().extension() == ".part" && !fs::exists(sidecarPath(id), missing) && !missing)
            fs::remove(entry.path(), missing);
        else if (entry.path().extension() == ".json" || entry.path().extension() == ".landed") {
            const auto written = fs::last_write_time(entry.path(), missing);
            if (!missing && now - written > std::chrono::hours(24)) {
                fs::remove(entry.path(), missing);
                if (entry.path().extension() == ".landed")
                    landedUploads.erase(id);
            }
        }
    }
}

void ReceivedFiles::forget(std::map<std::string, Upload>::iterator upload)
{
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

fs::path ReceivedFiles::landedPath(const std::string &id) const
{
    return root / partialFolder / (id + ".landed");
}



std::uint64_t ReceivedFiles::bytesStillOwed(const std::string &except) const
{
    // An upload nobody has sent to for a while is no longer promised its room: a device cannot hold the
    // disk for a day by announcing a file it never sends. (It can still resume; its room is checked then.)
    const auto recently = std::chrono::steady_clock::now() - idleBeforeReplaced;
    std::uint64_t owed = 0;
    for (const auto &[id, upload] : uploads) {
        if (id == except || (upload.writers == 0 && upload.touched < recently))
            continue;
        std::error_code ec;
        const std::uint64_t held = fs::file_size(partialPath(id), ec);
        owed += ec || held >= upload.size ? (ec ? upload.size : 0) : upload.size - held;
    }
    return owed;
}

std::optional<ReceivedFiles::Upload> ReceivedFiles::start(std::string_view name, std::uint64_t size,
                                                          const std::string &owner, bool fromDevice, Refusal &why)
{
    const auto safe = safeFileName(name);
    if (!safe) {
        why = Refusal::BadName;
        return std::nullopt;
    }
    const auto now = std::chrono::steady_clock::now();
    bool sweepDue = false;
    {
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
        if (upload->second.writers == 0 && (idlest == uploads.end() || upload->second.touched < idlest->second.touched))
            idlest = upload;
    }
    if (open >= maxOpenPerDevice) {
        if (idlest == uploads.end() || now - idlest->second.touched < idleBeforeReplaced) {
            why = Refusal::TooMany;
            return std::nullopt;
        }
        forget(idlest);
    }
    // Refused before a byte is written, with a little room left for everything else on the disk. The uploads
    // already open have been promised their room: it is not promised again.
    std::error_code ec;
    const auto space = fs::space(root, ec);
    if (ec) {
        why = Refusal::NotWritable; // the folder is gone or cannot be looked at: no question of room
        return std::nullopt;
    }
    if (!spaceHolds(space.available, bytesStillOwed(), size)) {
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
        std::ofstream partial(partialPath(upload.id), std::ios::binary | std::ios::trunc);
        std::ofstream meta(sidecarPath(upload.id), std::ios::trunc);
        meta << nlohmann::json{{"name", upload.name}, {"size", size}, {"owner", owner}, {"device", fromDevice}}.dump();
        if (!partial || !meta) {
            // The space was there a moment ago: a file that cannot be made is most often a folder that may
            // not be written, which the phone's user must hear of as such.
            why = isDiskFullError(errno) ? Refusal::NoSpace : Refusal::NotWritable;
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

bool ReceivedFiles::roomFor(const std::string &id, std::uint64_t bytes, Refusal &why) const
{
    std::lock_guard lock(guard);
    std::error_code ec;
    const auto space = fs::space(root, ec);
    if (ec) {
        why = Refusal::NotWritable;
        return false;
    }
    if (!spaceHolds(space.available, bytesStillOwed(id), bytes)) {
        why = Refusal::NoSpace;
        return false;
    }
    why = Refusal::None;
    return true;
}

std::optional<ReceivedFiles::Landed> ReceivedFiles::landedUpload(const std::string &id) const
{
    std::lock_guard lock(guard);
    const auto found = landedUploads.find(id);
    if (found == landedUploads.end())
        return std::nullopt;
    return found->second;
}

std::optional<ReceivedFiles::Upload> ReceivedFiles::find(const std::string &id) const
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    if (found == uploads.end())
        return std::nullopt;
    return found->second;
}

std::uint64_t ReceivedFiles::claim(const std::string &id, std::function<void()> stopWriter)
{
    std::function<void()> stopOlder;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(guard);
        const auto found = uploads.find(id);
        if (found == uploads.end())
            return 0;
        ++found->second.writers;
        found->second.touched = std::chrono::steady_clock::now();
        stopOlder = std::exchange(found->second.stopWriter, std::move(stopWriter));
        generation = ++found->second.generation;
    }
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
    if (found->second.writers > 0)
        --found->second.writers;
    if (found->second.generation == generation)
        found->second.stopWriter = nullptr;
    found->second.touched = std::chrono::steady_clock::now();
}

bool ReceivedFiles::holds(const std::string &id, std::uint64_t generation) const
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    return found != uploads.end() && found->second.generation == generation;
}

std::shared_ptr<RunningHash> ReceivedFiles::hashAt(const std::string &id, std::uint64_t offset) const
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    if (found == uploads.end() || !found->second.hash || found->second.hash->upTo != offset)
        return nullptr;
    return found->second.hash;
}

void ReceivedFiles::setHash(const std::string &id, std::shared_ptr<RunningHash> hash)
{
    std::lock_guard lock(guard);
    const auto found = uploads.find(id);
    if (found != uploads.end())
        found->second.hash = std::move(hash);
}

std::optional<std::string> ReceivedFiles::complete(const std::string &id, bool verified)
{
    std::unique_lock lock(guard);
    const auto found = uploads.find(id);
    if (found == uploads.end())
        return std::nullopt;
    const fs::path target = freeNameIn(root, found->second.name);
    std::error_code ec;
    if (target.parent_path() != root || fs::file_size(partialPath(id), ec) != found->second.size || ec)
        return std::nullopt;
    const std::string name = utf8Of(target.filename());
    // Strictly later than the file before, even within one millisecond or with the clock set back: a watcher
    // that asks for what landed after the last time it saw misses nothing.
    const std::int64_t now = clock();
    const std::int64_t at = landed.empty() ? now : std::max(now, landed.back().at + 1);
    const Landed told{name, at, verified, found->second.size};
    // The note first: a kill after the rename still leaves the upload's answer, so that the phone, asking
    // again, hears it landed rather than sending it a second time.
    {
        std::ofstream note(landedPath(id), std::ios::trunc);
        note << nlohmann::json{{"name", name}, {"at", at}, {"verified", verified}, {"size", told.size}}.dump();
        note.flush();
        if (!note) {
            note.close();
            fs::remove(landedPath(id), ec);
            return std::nullopt;
        }
    }
    fs::rename(partialPath(id), target, ec);
    if (ec) {
        fs::remove(landedPath(id), ec);
        return std::nullopt;
    }
    fs::remove(sidecarPath(id), ec);
    landed.push_back(told);
    landedUploads[id] = told;
    if (landed.size() > 1000)
        landed.erase(landed.begin(), landed.begin() + 500);
    uploads.erase(found);
    lock.unlock();
    fileLanded(told);
    return name;
}

bool ReceivedFiles::cancel(const std::string &id)
{
    {
        std::lock_guard lock(guard);
        if (uploads.erase(id) == 0)
            return false;
    }
    removeLeftovers(id);
    return true;
}

void ReceivedFiles::removeLeftovers(const std::string &id)
{
    std::lock_guard lock(guard);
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

} // namespace norva::server
