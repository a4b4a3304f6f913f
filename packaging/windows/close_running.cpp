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

std::wstring lower(std::wstring text)
{
    CharLowerBuffW(text.data(), DWORD(text.size()));
    return text;
}

// The full image path of a process, or empty when it cannot be read.
std::wstring imageOf(HANDLE process)
{
    std::wstring path(32768, L'\0');
    DWORD length = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length))
        return {};
    path.resize(length);
    return path;
}

std::vector<HANDLE> installedProcesses(const std::wstring &folder, DWORD access)
{
    std::wstring base = folder;
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/'))
        base.pop_back();
    const std::wstring images[] = {lower(base + L"\\norva-desktop.exe"), lower(base + L"\\server.exe")};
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
        std::wstring image = lower(imageOf(process));
        for (wchar_t &c : image)
            if (c == L'/')
                c = L'\\';
        if (image == images[0] || image == images[1])
            found.push_back(process);
        else
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 3;
    const std::wstring mode = argv[1];
    const std::wstring folder = argv[2];
    if (mode == L"--check") {
        const std::vector<HANDLE> running = installedProcesses(folder, 0);
        for (HANDLE process : running)
            CloseHandle(process);
        return running.empty() ? 0 : 1;
    }
    if (mode != L"--close")
        return 3;
    // The client first, so it does not start the server again meanwhile.
    for (int round = 0; round < 2; ++round) {
        for (HANDLE process : installedProcesses(folder, PROCESS_TERMINATE | SYNCHRONIZE)) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    const std::vector<HANDLE> left = installedProcesses(folder, 0);
    for (HANDLE process : left)
        CloseHandle(process);
    return left.empty() ? 0 : 2;
}
