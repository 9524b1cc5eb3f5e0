// A setup command for the tests: a Windows program an archive carries,
// which says where and how it was started, and ends when told to:
//   probe.exe STATUS [wait] [WORD...]
// It writes probe.txt in the folder the extractor was started in
// (TINYSFX_CALLER_DIR), whole or not at all, one fact a line:
//   folder PATH       its working directory (the destination)
//   rights SDDL       that folder's access list, as Windows tells it
//   user SID          the user it runs as
//   parent PID        the process that started it (the extractor)
//   clock COUNT FREQ  the performance counter when it started, and its rate
//   word WORD         each word after its first
// With "wait", it then waits (two minutes at most) for a file named go in
// that same folder, and ends with STATUS; Ctrl-C ends it with 130.
#include <windows.h>
// (After windows.h, which these need.)
#include <sddl.h>
#include <stdlib.h>
#include <tlhelp32.h>
#include <wchar.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    char out[65536];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, 0, 0);
    return n > 0 ? std::string(out, static_cast<size_t>(n - 1)) : std::string();
}

std::string Rights(const wchar_t* folder) {
    static unsigned char descriptor[65536];
    DWORD needed = 0;
    wchar_t* text = nullptr;
    if (!GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                          &needed) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, 0))
        return "unknown " + std::to_string(GetLastError());
    return Utf8(text);
}

std::string User() {
    HANDLE token;
    static unsigned char user[1024];
    DWORD needed = 0;
    wchar_t* text = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenUser, user, sizeof user, &needed) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text))
        return "unknown";
    return Utf8(text);
}

DWORD Parent() {
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(all, &process); more; more = Process32NextW(all, &process))
        if (process.th32ProcessID == GetCurrentProcessId()) return process.th32ParentProcessID;
    return 0;
}

BOOL WINAPI OnCtrlC(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    ExitProcess(130);
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
    LARGE_INTEGER count, rate;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&rate);
    if (argc < 2) return 255;
    SetConsoleCtrlHandler(OnCtrlC, TRUE);
    const int status = _wtoi(argv[1]);
    static wchar_t caller[32768], folder[32768];
    if (!GetEnvironmentVariableW(L"TINYSFX_CALLER_DIR", caller, 32768) ||
        !GetCurrentDirectoryW(32768, folder))
        return 254;
    std::string report = "folder " + Utf8(folder) + "\nrights " + Rights(folder) + "\nuser " +
                         User() + "\nparent " + std::to_string(Parent()) + "\nclock " +
                         std::to_string(count.QuadPart) + " " + std::to_string(rate.QuadPart) +
                         "\n";
    for (int i = 1; i < argc; ++i) report += "word " + Utf8(argv[i]) + "\n";
    const std::wstring base = std::wstring(caller) + L"\\";
    const std::wstring part = base + L"probe.part", whole = base + L"probe.txt";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE ||
        !WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, 0) ||
        !CloseHandle(file) || !MoveFileExW(part.c_str(), whole.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 253;
    if (argc > 2 && wcscmp(argv[2], L"wait") == 0) {
        const std::wstring go = base + L"go";
        for (int i = 0; i < 6000 && GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(20);
    }
    return status;
}
