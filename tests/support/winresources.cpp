// Reads a program's resources the way Windows itself does (version.dll and
// user32 under wine), so that the tests check what mksfx wrote against an
// implementation that is not mksfx's own:
//   winresources.exe PROGRAM
// writes to standard output, one line each:
//   translation LLLL CCCC          the version block's language and code page
//   file-version A.B.C.D           VS_FIXEDFILEINFO's numeric versions
//   product-version A.B.C.D
//   string KEY=VALUE               each standard key the string table holds
//   icon N WxH loaded|not loaded   each image of the first icon group, as
//                                  user32 makes an icon of it
// and exits 1 when the program cannot be read as a module.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static void Say(const wchar_t* text) {
    static char bytes[65536];
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, 0, 0);
    DWORD written = 0;
    if (size > 1) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, size - 1, &written, 0);
}

static void Version(const wchar_t* path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return;
    static char block[1 << 20];
    if (size > sizeof block || !GetFileVersionInfoW(path, 0, size, block)) return;
    wchar_t line[4096];
    struct Translation {
        WORD language, code_page;
    }* translation = 0;
    UINT length = 0;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translation, &length) ||
        length < sizeof *translation)
        return;
    swprintf(line, 4096, L"translation %04x %04x\n", translation->language, translation->code_page);
    Say(line);
    VS_FIXEDFILEINFO* fixed = 0;
    if (VerQueryValueW(block, L"\\", (void**)&fixed, &length) && length >= sizeof *fixed) {
        swprintf(line, 4096, L"file-version %u.%u.%u.%u\nproduct-version %u.%u.%u.%u\n",
                 HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                 HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                 HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                 HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        Say(line);
    }
    static const wchar_t* const keys[] = {
        L"CompanyName",    L"FileDescription", L"FileVersion",      L"InternalName",
        L"LegalCopyright", L"LegalTrademarks", L"OriginalFilename", L"ProductName",
        L"ProductVersion", L"Comments",        L"PrivateBuild",     L"SpecialBuild"};
    for (const wchar_t* key : keys) {
        wchar_t query[256];
        swprintf(query, 256, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                 translation->code_page, key);
        wchar_t* value = 0;
        if (!VerQueryValueW(block, query, (void**)&value, &length) || !value) continue;
        swprintf(line, 4096, L"string %ls=%ls\n", key, value);
        Say(line);
    }
}

static void Icons(const wchar_t* path) {
    HMODULE module = LoadLibraryExW(path, 0, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    const BYTE* group = found ? (const BYTE*)LockResource(LoadResource(module, found)) : 0;
    if (group) {
        const WORD count = *(const WORD*)(group + 4);
        for (WORD i = 0; i < count; ++i) {
            const BYTE* entry = group + 6 + 14 * i;
            const WORD id = *(const WORD*)(entry + 12);
            HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
            BYTE* bits = image ? (BYTE*)LockResource(LoadResource(module, image)) : 0;
            HICON icon = bits ? CreateIconFromResourceEx(bits, SizeofResource(module, image), TRUE,
                                                         0x00030000, 0, 0, LR_DEFAULTCOLOR)
                              : 0;
            wchar_t line[128];
            swprintf(line, 128, L"icon %u %ux%u %ls\n", id, entry[0] ? entry[0] : 256,
                     entry[1] ? entry[1] : 256, icon ? L"loaded" : L"not loaded");
            Say(line);
            if (icon) DestroyIcon(icon);
        }
    }
    FreeLibrary(module);
}

extern "C" int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    if (GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES) return 1;
    Version(argv[1]);
    Icons(argv[1]);
    return 0;
}
