// Run by the installer and the uninstaller before they replace or remove the installed files: finds the
// running copies of the installed programs, only processes whose image is <folder>\norva-desktop.exe or
// <folder>\server.exe (never a process found by its name or by a stored id alone, which may now belong to
// another program), and ends them.
//   close_running --check <folder>   exit 1 when one runs, 0 when none
//   close_running --close <folder>   ends them and waits until they are gone: exit 0, or 2 when one stays
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

// A path in one spelling: absolute, long names (not C:\PROGRA~1), backslashes.
std::wstring canonical(const std::wstring &path)
{
    std::wstring full(32768, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    std::wstring longer(32768, L'\0');
    length = GetLongPathNameW(full.c_str(), longer.data(), DWORD(longer.size()));
    if (length > 0 && length < longer.size()) {
        longer.resize(length);
        full = longer;
    }
    for (wchar_t &c : full)
        if (c == L'/')
            c = L'\\';
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    return full;
}

// Compared as the file system compares names: case-insensitive, ordinal.
bool samePath(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The full image path of a process, or empty when it cannot be read.
std::wstring imageOf(HANDLE process)
{
    std::wstring path(32768, L'\0');
    DWORD length = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length))
        return {};
    path.resize(length);
    return canonical(path);
}

// The running processes whose image is `image`, opened with `access`.
std::vector<HANDLE> processesOf(const std::wstring &image, DWORD access)
{
    std::vector<HANDLE> found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            continue;
        const HANDLE process = OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        if (samePath(imageOf(process), image))
            found.push_back(process);
        else
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

// Ends every process of `image` and waits for each; true when none is left.
bool end(const std::wstring &image)
{
    for (HANDLE process : processesOf(image, PROCESS_TERMINATE | SYNCHRONIZE)) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    const std::vector<HANDLE> left = processesOf(image, 0);
    for (HANDLE process : left)
        CloseHandle(process);
    return left.empty();
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 3;
    const std::wstring mode = argv[1];
    const std::wstring folder = canonical(argv[2]);
    const std::wstring client = folder + L"\\norva-desktop.exe";
    const std::wstring server = folder + L"\\server.exe";
    if (mode == L"--check") {
        bool running = false;
        for (const std::wstring &image : {client, server}) {
            const std::vector<HANDLE> found = processesOf(image, 0);
            running = running || !found.empty();
            for (HANDLE process : found)
                CloseHandle(process);
        }
        return running ? 1 : 0;
    }
    if (mode != L"--close")
        return 3;
    // The client first, so it cannot start the server again meanwhile.
    const bool clientGone = end(client);
    const bool serverGone = end(server);
    return clientGone && serverGone ? 0 : 2;
}
