/*
 * Covers the differences between Windows and POSIX systems in text encoding, environment, clock,
 * arguments and user folders, so that callers handle UTF-8 strings and filesystem paths on both.
 * The folder functions try environment variables in order through one lookup, which treats an
 * empty value like an unset one, and fall back to the working directory.
 */
#include "server/platform/system.h"

#include "protocol/app_rules.h"

#include <chrono>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace norva::server {

namespace fs = std::filesystem;

fs::path pathFromUtf8(std::string_view utf8)
{
    // A char8_t string tells the path that its text is UTF-8; plain char would be read in the ANSI
    // code page on Windows.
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

std::int64_t nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::tm> calendarTime(std::int64_t milliseconds, bool utc)
{
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm time{};
#ifdef _WIN32
    // Windows takes the result first and returns 0 on success; the POSIX calls take it last and
    // return null on failure.
    const bool ok = (utc ? gmtime_s(&time, &seconds) : localtime_s(&time, &seconds)) == 0;
#else
    const bool ok = (utc ? gmtime_r(&seconds, &time) : localtime_r(&seconds, &time)) != nullptr;
#endif
    if (!ok)
        return std::nullopt;
    return time;
}

bool isPathSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The arguments as UTF-8. Windows hands `main` its arguments in the ANSI code page, where a folder named
// in another script loses its characters; the UTF-16 command line keeps them.
#ifdef _WIN32
std::string utf8OfWide(const wchar_t *wide)
{
    if (!wide)
        return {};
    // With a length of -1 the count includes the closing zero: "abc" gives 4, and the string is
    // sized to 3. The second call's zero lands on the string's own terminator. A count of 0 means
    // failure and leaves the text empty.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
    return text;
}
#endif

std::vector<std::string> utf8Arguments(int argc, char **argv)
{
#ifdef _WIN32
    int count = 0;
    // The wide list also begins with the program's name, hence the start at 1. If it cannot be
    // had, the arguments of `main` serve instead, which needs `argc` to be at least 1.
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) {
            args.push_back(utf8OfWide(wide[i]));
        }
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv + 1, argv + argc);
}

void ignoreBrokenPipes()
{
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

std::string computerName()
{
    if (const char *name = std::getenv("COMPUTERNAME"); name && *name)
        return name;
    char host[256] = {};
    // One byte less than the array is offered, so the last stays zero and a name cut short still
    // ends.
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
        return host;
    return "Unknown";
}

fs::path defaultConfigFolder()
{
#ifdef _WIN32
    if (const auto appData = environmentPath("APPDATA"))
        return *appData / "Norva";
    if (const auto profile = environmentPath("USERPROFILE"))
        return *profile / "AppData" / "Roaming" / "Norva";
#else
    if (const auto xdg = environmentPath("XDG_CONFIG_HOME"))
        return *xdg / "norva";
    if (const auto home = environmentPath("HOME"))
        return *home / ".config" / "norva";
#endif
    return fs::current_path() / "norva-config";
}

fs::path defaultReceivedFolder()
{
    // USERPROFILE is asked first on POSIX systems too, so where it is set there it wins over HOME.
    std::optional<fs::path> profile = environmentPath("USERPROFILE");
    if (!profile)
        profile = environmentPath("HOME");
    return profile.value_or(fs::current_path()) / protocol::app::desktopFolder / protocol::app::receivedFolder;
}

} // namespace norva::server
