// What the server needs to know of the system it runs on: paths in UTF-8, the environment, the clock, the
// computer's name and the user's folders.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::server {

// Paths to and from UTF-8 text, whatever the system's own encoding of paths.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Of(const std::filesystem::path &path);
// A folder named by an environment variable; nothing when it is unset or empty. On Windows the variable is
// read in UTF-16, so a profile folder such as C:\Users\Jürgen keeps its name whatever the code page.
std::optional<std::filesystem::path> environmentPath(const char *name);

// Milliseconds since 1970, from the system's clock.
std::int64_t nowMilliseconds();
// A time in milliseconds since 1970 on the calendar, in UTC or in the PC's local time; nothing when the
// system cannot tell.
std::optional<std::tm> calendarTime(std::int64_t milliseconds, bool utc);

// Whether `c` separates folders in this system's paths ('/', and '\\' on Windows).
bool isPathSeparator(char c);

#ifdef _WIN32
// Text the system gives in UTF-16, as UTF-8; empty for null.
std::string utf8OfWide(const wchar_t *wide);
#endif

// The program's arguments (without its own name) as UTF-8. Windows hands `main` its arguments in the ANSI
// code page, where a folder named in another script loses its characters; the UTF-16 command line keeps them.
std::vector<std::string> utf8Arguments(int argc, char **argv);

// A peer that goes away in the middle of an answer (a phone cancelling a download) must end only its own
// connection: a write to it then fails (EPIPE) instead of ending the process. Nothing to do on Windows.
void ignoreBrokenPipes();

// The PC's name as the dashboard shows it: COMPUTERNAME, else the host name, else "Unknown".
std::string computerName();

// The user's configuration folder for this program: %APPDATA%\Norva on Windows, $XDG_CONFIG_HOME/norva or
// ~/.config/norva elsewhere.
std::filesystem::path defaultConfigFolder();

// Desktop/Norvadrop Received in the user's profile (USERPROFILE, else HOME): the folder the dashboard opens.
std::filesystem::path defaultReceivedFolder();

} // namespace norva::server
