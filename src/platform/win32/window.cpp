// A window program (mksfx --gui) and the person who double-clicks it: one
// small dialog, made in code, with four pages: the licence, where to
// install (with the room it needs and has), the progress, and how it went.
//
// The dialog runs on a thread of its own, and the extraction on the main
// thread, as it does in a console program: the driver's steps stay as they
// are, the window answers its questions (AskInWindow) while the main thread
// waits, follows its progress (NoteProgress) with a timer, and shows its
// words (PERSON_WORDS) and how it ended (FinishRun). Cancel during the
// extraction is carried out by the main thread itself, the next time it
// notes its progress, as an interrupt is: the file being written is removed
// and the window says what stays. Before the extraction has begun nothing
// has been written, and the process ends at once.
//
// Nothing beyond kernel32 is imported: user32, comctl32, shell32 and ole32
// are loaded from System32 (LoadSystemLibrary), so that no DLL beside the
// program is ever taken for one of them. No heap: static buffers only.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/win32/win32_layer.h"

// ---- the calls of the DLLs the window uses ------------------------------------

// In the order of WINDOW_CALL_NAMES, which CALLS is filled from.
struct WindowCalls {
    decltype(&::DialogBoxIndirectParamW) DialogBoxIndirectParamW;
    decltype(&::EndDialog) EndDialog;
    decltype(&::CreateWindowExW) CreateWindowExW;
    decltype(&::SendMessageW) SendMessageW;
    decltype(&::PostMessageW) PostMessageW;
    decltype(&::SetWindowTextW) SetWindowTextW;
    decltype(&::GetWindowTextW) GetWindowTextW;
    decltype(&::ShowWindow) ShowWindow;
    decltype(&::EnableWindow) EnableWindow;
    decltype(&::GetDlgItem) GetDlgItem;
    decltype(&::MapDialogRect) MapDialogRect;
    decltype(&::SetTimer) SetTimer;
    decltype(&::LoadImageW) LoadImageW;
    decltype(&::LoadStringW) LoadStringW;
    decltype(&::MessageBoxW) MessageBoxW;
    decltype(&::GetSystemMetrics) GetSystemMetrics;
    decltype(&::InitCommonControlsEx) InitCommonControlsEx;
    decltype(&::SHBrowseForFolderW) SHBrowseForFolderW;
    decltype(&::SHGetPathFromIDListW) SHGetPathFromIDListW;
    decltype(&::CoInitializeEx) CoInitializeEx;
    decltype(&::CoTaskMemFree) CoTaskMemFree;
};
static WindowCalls W;

// Each DLL's name, then its calls, then an empty name; an empty DLL name
// ends the list. First, with no calls, DLLs that the others load only when
// they need them (delay-loaded, by their name alone): once loaded from
// System32 here, that is where they are found, on a system whose loader
// would look beside the program first (Windows without
// SetDefaultDllDirectories; wine, for delay-loaded ones).
static const char WINDOW_CALL_NAMES[] ELEMENT_ALIGNED =
    "uxtheme.dll\0\0"
    "msimg32.dll\0\0"
    "version.dll\0\0"
    "dwmapi.dll\0\0"
    "oleaut32.dll\0\0"
    "oleacc.dll\0\0"
    "propsys.dll\0\0"
    "userenv.dll\0\0"
    "setupapi.dll\0\0"
    "apphelp.dll\0\0"
    "cryptbase.dll\0\0"
    "profapi.dll\0\0"
    "clbcatq.dll\0\0"
    "user32.dll\0"
    "DialogBoxIndirectParamW\0"
    "EndDialog\0"
    "CreateWindowExW\0"
    "SendMessageW\0"
    "PostMessageW\0"
    "SetWindowTextW\0"
    "GetWindowTextW\0"
    "ShowWindow\0"
    "EnableWindow\0"
    "GetDlgItem\0"
    "MapDialogRect\0"
    "SetTimer\0"
    "LoadImageW\0"
    "LoadStringW\0"
    "MessageBoxW\0"
    "GetSystemMetrics\0"
    "\0"
    "comctl32.dll\0"
    "InitCommonControlsEx\0"
    "\0"
    "shell32.dll\0"
    "SHBrowseForFolderW\0"
    "SHGetPathFromIDListW\0"
    "\0"
    "ole32.dll\0"
    "CoInitializeEx\0"
    "CoTaskMemFree\0"
    "\0";

static bool CallsLoaded;

// Whether SetDefaultDllDirectories restricted every DLL the process loads,
// and those they load, to System32 (Windows 8 and later, and 7 with its
// update): called before the first is loaded.
static bool SearchRestricted;

static void RestrictSearch() {
    typedef BOOL(WINAPI * SetDirectories)(DWORD);
    FARPROC restrict = KernelCall("SetDefaultDllDirectories");
    SearchRestricted = restrict && reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
                                       restrict))(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// From System32: by its name where the search is restricted to it, so
// that the common controls' version 6, which the manifest asks for, comes
// from the system's side-by-side store; by its full path where it is not.
static HMODULE LoadSystemLibrary(const wchar_t* name) {
    return SearchRestricted ? LoadLibraryExW(name, 0, LOAD_LIBRARY_SEARCH_SYSTEM32)
                            : LoadFromSystem32(name);
}

// Loads every DLL the window needs, from System32, and finds its calls;
// false when one is missing.
static bool LoadCalls() {
    if (CallsLoaded) return true;
    RestrictSearch();
    static_assert(sizeof(WindowCalls) % sizeof(FARPROC) == 0, "a table of calls");
    FARPROC* slot = reinterpret_cast<FARPROC*>(&W);
    for (const char* p = WINDOW_CALL_NAMES; *p; ++p) {
        wchar_t module[16];
        size_t n = 0;
        for (; p[n] && n < 15; ++n) module[n] = static_cast<wchar_t>(p[n]);
        module[n] = 0;
        const HMODULE dll = LoadSystemLibrary(module);
        for (p += n + 1; *p;) {
            if (!dll || !(*slot++ = GetProcAddress(dll, p))) return false;
            while (*p++) {
            }
        }
    }
    return CallsLoaded = true;
}

// ---- what the window shows ------------------------------------------------------------

// The pages, as bits: which controls each shows.
enum Page { PAGE_LICENCE = 1, PAGE_FOLDER = 2, PAGE_PROGRESS = 4, PAGE_OUTCOME = 8 };

enum Control {
    ID_ICON = 100,
    ID_HEADING,
    ID_TEXT,
    ID_LICENCE,  // the licence; on the last page, how it went
    ID_FOLDER,
    ID_BROWSE,
    ID_NEED,
    ID_ROOM,
    ID_FILE,
    ID_BAR,
};

static const wchar_t* const CLASSES[] = {L"Button", L"Static", L"Edit", PROGRESS_CLASSW};
enum { BUTTON, STATIC, EDIT, BAR };

// A control, in dialog units: made in this order, which is the order Tab
// goes through them in.
struct ControlSpec {
    uint16_t id;
    uint8_t kind, pages;
    uint16_t x, y, width, height;
    DWORD style;
};
static const int DIALOG_WIDTH = 312, DIALOG_HEIGHT = 182;
static const ControlSpec CONTROLS[] = {
    {ID_ICON, STATIC, 15, 8, 8, 20, 20, SS_ICON},
    {ID_HEADING, STATIC, 15, 36, 13, 268, 10, SS_NOPREFIX | SS_ENDELLIPSIS},
    {ID_TEXT, STATIC, 15, 8, 38, 296, 18, SS_NOPREFIX},
    {ID_LICENCE, EDIT, PAGE_LICENCE | PAGE_OUTCOME, 8, 58, 296, 96,
     WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL},
    {ID_FOLDER, EDIT, PAGE_FOLDER, 8, 58, 236, 14, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL},
    {ID_BROWSE, BUTTON, PAGE_FOLDER, 248, 58, 56, 14, WS_TABSTOP},
    {ID_NEED, STATIC, PAGE_FOLDER, 8, 82, 296, 10, SS_NOPREFIX},
    {ID_ROOM, STATIC, PAGE_FOLDER, 8, 94, 296, 10, SS_NOPREFIX},
    {ID_FILE, STATIC, PAGE_PROGRESS, 8, 58, 296, 10, SS_NOPREFIX | SS_PATHELLIPSIS},
    {ID_BAR, BAR, PAGE_PROGRESS, 8, 72, 296, 12, 0},
    {IDOK, BUTTON, PAGE_LICENCE | PAGE_FOLDER, 186, 162, 56, 14, WS_TABSTOP | BS_DEFPUSHBUTTON},
    {IDCANCEL, BUTTON, 15, 248, 162, 56, 14, WS_TABSTOP},
};

// The dialog itself: no controls of its own, the shell's font.
struct DialogTemplate {
    DWORD style, extended_style;
    WORD controls;
    short x, y, width, height;
    WORD menu, window_class, title, point_size;
    wchar_t font[13];
};
alignas(4) static const DialogTemplate TEMPLATE = {
    DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
    0,
    0,
    0,
    0,
    DIALOG_WIDTH,
    DIALOG_HEIGHT,
    0,
    0,
    0,
    8,
    L"MS Shell Dlg"};

// The messages the main thread sends the dialog: how the run ended (its
// status in wParam), and that the setup command has started.
static const UINT SHOW_OUTCOME = WM_APP + 1, CLOSE_WINDOW = WM_APP + 2;
static const UINT_PTR PROGRESS_TIMER = 1;

// ---- the state both threads share -------------------------------------------------------

static bool WindowWanted, Silent;
static HANDLE WindowThreadHandle;
static HWND volatile Dialog;
// Set when the first pages are answered (or the window is gone), with
// the answer.
static HANDLE Answered;
static bool volatile Answer;
static const WindowQuestion* Question;
static PathChar* Chosen;
static size_t ChosenCapacity;
// The first page, and for the last one the status it tells.
static int FirstPage, Outcome;

// The extraction's progress, under Lock.
static CRITICAL_SECTION Lock;
static uint64_t DoneBytes;
static char DoneName[512];
static bool Extracting, CancelAsked;

// The person's words the driver said (the program's name before each
// left out), for the last page; or, with no window, what the program
// would have written where it has no handle, for a message box.
static wchar_t Lines[8192];
static size_t LinesLength;

// The program's title (--title, or its file's name), and the folder the
// proposal names the destination after.
static wchar_t Title[256];
static const wchar_t* Leaf;
static PathChar Installed[MAX_PATH * 4];

// ---- small helpers ---------------------------------------------------------------

static size_t Length(const wchar_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// `text` behind the `*length` units at `out` (`room` with its terminator).
static void Put(wchar_t* out, size_t* length, size_t room, const wchar_t* text) {
    while (*text && *length + 1 < room) out[(*length)++] = *text++;
    out[*length] = 0;
}

static void PutNumber(wchar_t* out, size_t* length, size_t room, uint32_t value) {
    wchar_t digits[12];
    size_t n = 12;
    digits[--n] = 0;
    do digits[--n] = static_cast<wchar_t>(L'0' + value % 10);
    while ((value /= 10) != 0);
    Put(out, length, room, digits + n);
}

// "50.6 MB", in the binary units Explorer uses; by shifts, so that no
// 64-bit division is needed.
static void PutSize(wchar_t* out, size_t* length, size_t room, uint64_t bytes) {
    static const wchar_t* const UNITS[] = {L" bytes", L" KB", L" MB", L" GB", L" TB"};
    unsigned unit = 0;
    while (unit < 4 && bytes >> (10 * unit) >= 1024) ++unit;
    PutNumber(out, length, room, static_cast<uint32_t>(bytes >> (10 * unit)));
    if (unit != 0) {
        Put(out, length, room, L".");
        PutNumber(out, length, room,
                  static_cast<uint32_t>(((bytes >> (10 * unit - 10)) & 1023) * 10 >> 10));
    }
    Put(out, length, room, UNITS[unit]);
}

static HWND Item(int id) { return W.GetDlgItem(Dialog, id); }
static void SetText(int id, const wchar_t* text) { W.SetWindowTextW(Item(id), text); }

// UTF-8 to UTF-16, terminated; cut to `room` units.
static void Widen(const char* text, int length, wchar_t* out, int room) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, length, out, room - 1);
    out[n > 0 ? n : 0] = 0;
}

// ---- the pages -------------------------------------------------------------------

static int PageShown;

static void ShowPage(int page) {
    PageShown = page;
    for (const ControlSpec& control : CONTROLS)
        W.ShowWindow(Item(control.id), (control.pages & page) ? SW_SHOW : SW_HIDE);
    static wchar_t Text[1024];
    size_t n = 0;
    const int first = page == PAGE_OUTCOME ? IDCANCEL : page == PAGE_PROGRESS ? IDCANCEL : IDOK;
    SetText(IDOK, page == PAGE_LICENCE ? L"I &accept" : L"&Install");
    SetText(IDCANCEL, page == PAGE_OUTCOME ? L"Close" : L"Cancel");
    W.EnableWindow(Item(IDCANCEL), TRUE);
    if (page == PAGE_LICENCE) {
        Put(Text, &n, 1024, L"Please read the licence below: ");
        Put(Text, &n, 1024, Title);
        Put(Text, &n, 1024, L" is installed only if you accept it.");
    } else if (page == PAGE_FOLDER) {
        if (Question->temporary) {
            Put(Text, &n, 1024, Title);
            Put(Text, &n, 1024,
                L" unpacks into a new temporary folder and starts its setup there.");
        } else {
            Put(Text, &n, 1024, L"Install ");
            Put(Text, &n, 1024, Title);
            Put(Text, &n, 1024, L" into this folder:");
        }
        W.ShowWindow(Item(ID_FOLDER), Question->temporary ? SW_HIDE : SW_SHOW);
        W.ShowWindow(Item(ID_BROWSE), Question->temporary ? SW_HIDE : SW_SHOW);
        W.ShowWindow(Item(ID_ROOM), Question->temporary ? SW_HIDE : SW_SHOW);
    } else if (page == PAGE_PROGRESS) {
        Put(Text, &n, 1024, L"Checking the program...");
    } else {
        Put(Text, &n, 1024,
            Outcome == 0                            ? L"Installed into "
            : Outcome == int(STATUS_CONTROL_C_EXIT) ? L"Cancelled."
                                                    : L"The installation did not succeed:");
        if (Outcome == 0) {
            Put(Text, &n, 1024, Installed[0] ? Installed : L"its folder");
            Put(Text, &n, 1024, L".");
        }
        SetText(ID_LICENCE, Lines);
    }
    SetText(ID_TEXT, Text);
    W.SendMessageW(Dialog, DM_SETDEFID, first, 0);
    W.SendMessageW(Dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(first)), TRUE);
}

// The licence for the edit control: UTF-16, every line end CR LF.
static wchar_t LicenceText[2 * 65536 + 2];

static void ShowLicence() {
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, Question->licence,
                            static_cast<int>(Question->licence_length), LicenceText + 65536, 65536);
    size_t n = 0;
    for (int i = 0; i < units; ++i) {
        const wchar_t c = LicenceText[65536 + i];
        if (c == L'\r') continue;
        if (c == L'\n') LicenceText[n++] = L'\r';
        LicenceText[n++] = c;
    }
    LicenceText[n] = 0;
    SetText(ID_LICENCE, LicenceText);
}

// The room the destination's drive has: asked of the nearest folder of
// its path that stands already. Install waits for a folder, and for room
// enough where the room is known.
static void ShowRoom() {
    static wchar_t Typed[MAX_PATH * 4], Folder[MAX_PATH * 4 + 2], Shown[128];
    W.GetWindowTextW(Item(ID_FOLDER), Typed, MAX_PATH * 4);
    const bool given = Typed[0] != 0;
    size_t length = FullPathName(Typed, Folder, MAX_PATH * 4);
    ULARGE_INTEGER room;
    bool known = false;
    while (given && length != 0 && !known) {
        if (Folder[length - 1] != L'\\') Folder[length++] = L'\\', Folder[length] = 0;
        known = GetDiskFreeSpaceExW(Folder, &room, 0, 0) != 0;
        // Up to the folder above.
        for (--length; length != 0 && Folder[length - 1] != L'\\'; --length) {
        }
        Folder[length] = 0;
    }
    size_t n = 0;
    Put(Shown, &n, 128, L"Space available: ");
    if (known)
        PutSize(Shown, &n, 128, room.QuadPart);
    else
        Put(Shown, &n, 128, L"not known");
    SetText(ID_ROOM, Shown);
    W.EnableWindow(Item(IDOK), given && (!known || room.QuadPart >= Question->bytes));
}

// A folder chosen with the shell's own dialog, the destination's own name
// behind it.
static void Browse() {
    BROWSEINFOW info = {};
    info.hwndOwner = Dialog;
    info.lpszTitle = L"Choose the folder to install into:";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    LPITEMIDLIST chosen = W.SHBrowseForFolderW(&info);
    if (!chosen) return;
    static wchar_t Folder[MAX_PATH + 256];
    if (W.SHGetPathFromIDListW(chosen, Folder)) {
        size_t n = Length(Folder);
        if (n != 0 && Folder[n - 1] != L'\\') Put(Folder, &n, MAX_PATH + 256, L"\\");
        Put(Folder, &n, MAX_PATH + 256, Leaf);
        SetText(ID_FOLDER, Folder);
    }
    W.CoTaskMemFree(chosen);
}

static void ShowProgress() {
    static char Name[sizeof DoneName];
    static wchar_t Shown[sizeof DoneName];
    EnterCriticalSection(&Lock);
    const uint64_t done = DoneBytes;
    for (size_t i = 0; i < sizeof Name; ++i) Name[i] = DoneName[i];
    const bool extracting = Extracting, cancelling = CancelAsked;
    LeaveCriticalSection(&Lock);
    if (!extracting || cancelling) return;
    // Both brought below 2^22, so that a 32-bit division does.
    uint64_t part = done, total = Question ? Question->bytes : 0;
    while (total >> 22) total >>= 1, part >>= 1;
    const uint32_t permille =
        total ? static_cast<uint32_t>(part) * 1000 / static_cast<uint32_t>(total) : 0;
    W.SendMessageW(Item(ID_BAR), PBM_SETPOS, permille, 0);
    Widen(Name, -1, Shown, sizeof DoneName);
    SetText(ID_FILE, Shown);
    SetText(ID_TEXT, L"Installing...");
}

// The first pages answered: the destination chosen, in its full form.
static void Answering(bool answer) {
    if (answer && !Question->temporary) {
        W.GetWindowTextW(Item(ID_FOLDER), Installed, MAX_PATH * 4);
        if (!FullPathName(Installed, Chosen, ChosenCapacity))
            for (size_t i = 0; (Chosen[i] = Installed[i]) != 0 && i + 1 < ChosenCapacity; ++i) {
            }
        for (size_t i = 0; (Installed[i] = Chosen[i]) != 0 && i + 1 < MAX_PATH * 4; ++i) {
        }
    }
    Answer = answer;
    SetEvent(Answered);
}

static void MakeControls() {
    const HFONT font = reinterpret_cast<HFONT>(W.SendMessageW(Dialog, WM_GETFONT, 0, 0));
    HINSTANCE module = GetModuleHandleW(0);
    for (const ControlSpec& control : CONTROLS) {
        RECT at = {control.x, control.y, control.x + control.width, control.y + control.height};
        W.MapDialogRect(Dialog, &at);
        HWND made = W.CreateWindowExW(
            0, CLASSES[control.kind], L"", WS_CHILD | control.style, at.left, at.top,
            at.right - at.left, at.bottom - at.top, Dialog,
            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(control.id)), module, 0);
        W.SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        if (control.id == ID_ICON) {
            HANDLE icon = W.LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, at.right - at.left,
                                       at.bottom - at.top, 0);
            if (!icon)
                icon = W.LoadImageW(0, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */, IMAGE_ICON,
                                    at.right - at.left, at.bottom - at.top, LR_SHARED);
            W.SendMessageW(made, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        }
    }
    // The title bar's and the task bar's.
    for (int big = 0; big < 2; ++big) {
        const int size = W.GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON);
        HANDLE icon = W.LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
        if (icon) W.SendMessageW(Dialog, WM_SETICON, big, reinterpret_cast<LPARAM>(icon));
    }
    W.SendMessageW(Item(ID_BAR), PBM_SETRANGE32, 0, 1000);
}

static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            Dialog = dialog;
            MakeControls();
            static wchar_t Caption[300];
            size_t n = 0;
            Put(Caption, &n, 300, Title);
            Put(Caption, &n, 300, L" Setup");
            W.SetWindowTextW(dialog, Caption);
            SetText(ID_HEADING, Title);
            SetText(ID_BROWSE, L"&Browse...");
            if (FirstPage != PAGE_OUTCOME) {
                static wchar_t Need[128];
                n = 0;
                Put(Need, &n, 128, L"Space required: ");
                PutSize(Need, &n, 128, Question->bytes);
                SetText(ID_NEED, Need);
                if (Question->licence) ShowLicence();
                SetText(ID_FOLDER, Installed);
                W.SendMessageW(Item(ID_FOLDER), EM_LIMITTEXT, MAX_PATH * 4 - 1, 0);
                ShowRoom();
            }
            ShowPage(FirstPage);
            W.SetTimer(dialog, PROGRESS_TIMER, 100, 0);
            return FALSE;
        }
        case WM_TIMER:
            if (PageShown == PAGE_PROGRESS) ShowProgress();
            return TRUE;
        case SHOW_OUTCOME:
            Outcome = static_cast<int>(w);
            ShowPage(PAGE_OUTCOME);
            return TRUE;
        case CLOSE_WINDOW:
            W.EndDialog(dialog, 0);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(w)) {
                case IDOK:
                    if (PageShown == PAGE_LICENCE) {
                        ShowPage(PAGE_FOLDER);
                    } else if (PageShown == PAGE_FOLDER) {
                        ShowPage(PAGE_PROGRESS);
                        Answering(true);
                    }
                    return TRUE;
                case IDCANCEL:
                    if (PageShown == PAGE_PROGRESS) {
                        // Before the extraction nothing has been written:
                        // the run ends now. During it, the main thread stops
                        // as an interrupt stops it, and says what stays.
                        EnterCriticalSection(&Lock);
                        if (!Extracting) ExitProcess(STATUS_CONTROL_C_EXIT);
                        CancelAsked = true;
                        LeaveCriticalSection(&Lock);
                        SetText(ID_TEXT, L"Cancelling...");
                        W.EnableWindow(Item(IDCANCEL), FALSE);
                        return TRUE;
                    }
                    if (PageShown != PAGE_OUTCOME) Answering(false);
                    W.EndDialog(dialog, 0);
                    return TRUE;
                case ID_BROWSE:
                    Browse();
                    return TRUE;
                case ID_FOLDER:
                    if (HIWORD(w) == EN_CHANGE) ShowRoom();
                    return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

// The window's thread: the dialog, until it is closed.
static DWORD WINAPI WindowThread(void*) {
    if (LoadCalls()) {
        INITCOMMONCONTROLSEX controls = {sizeof controls,
                                         ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        W.InitCommonControlsEx(&controls);
        // The shell's folder dialog wants COM, in an apartment of its own.
        W.CoInitializeEx(0, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        W.DialogBoxIndirectParamW(
            GetModuleHandleW(0), reinterpret_cast<const DLGTEMPLATE*>(&TEMPLATE), 0, DialogProc, 0);
    }
    Dialog = 0;
    SetEvent(Answered);
    return 0;
}

// The program's title: its string 1 (mksfx --title, or the product's
// name), or its file's name without ".exe"; and a path beside its file
// named so, for a destination proposed.
static void TakeTitle(PathChar* beside, size_t capacity) {
    size_t length = GetModuleFileNameW(0, beside, static_cast<DWORD>(capacity));
    if (length >= capacity) length = 0;
    if (length > 4 && beside[length - 4] == L'.' && (beside[length - 3] | 0x20) == L'e' &&
        (beside[length - 2] | 0x20) == L'x' && (beside[length - 1] | 0x20) == L'e')
        length -= 4;
    beside[length] = 0;
    size_t start = length;
    while (start != 0 && beside[start - 1] != L'\\' && beside[start - 1] != L'/') --start;
    Leaf = beside + start;
    if (LoadCalls() && W.LoadStringW(GetModuleHandleW(0), 1, Title, 256) > 0) return;
    size_t n = 0;
    Put(Title, &n, 256, Leaf);
}

// Starts the window's thread on `first_page`. The destination shown: the
// one given or recorded, in full, or one beside the program, named after
// it.
static void StartWindow(int first_page) {
    static PathChar Proposed[MAX_PATH * 4];
    InitializeCriticalSection(&Lock);
    Answered = CreateEventW(0, TRUE, FALSE, 0);
    TakeTitle(Proposed, MAX_PATH * 4);
    if (Chosen && (Chosen[0] == 0 || !FullPathName(Chosen, Installed, MAX_PATH * 4))) {
        size_t n = 0;
        Put(Installed, &n, MAX_PATH * 4, Proposed);
    }
    Leaf = Leaf[0] ? Leaf : L"Program";
    FirstPage = first_page;
    WindowThreadHandle = CreateThread(0, 0, WindowThread, 0, 0, 0);
    if (!WindowThreadHandle) SetEvent(Answered);
}

// ---- the person interface ------------------------------------------------------------------

void MeetPerson(bool extracting, bool silent) {
    Silent = silent;
    WindowWanted = extracting && !silent;
}

bool ShowsWindow() { return WindowWanted; }

bool StandardErrorIsTerminal() { return WindowWanted || IsConsole[STANDARD_ERROR]; }

bool AskInWindow(const WindowQuestion& question, PathChar* destination, size_t capacity) {
    Question = &question;
    Chosen = destination;
    ChosenCapacity = capacity;
    StartWindow(question.licence ? PAGE_LICENCE : PAGE_FOLDER);
    WaitForSingleObject(Answered, INFINITE);
    return Answer;
}

void NoteProgress(uint64_t bytes, const char* name) {
    if (!WindowThreadHandle) return;
    EnterCriticalSection(&Lock);
    Extracting = true;
    DoneBytes = bytes;
    size_t i = 0;
    for (; name[i] && i + 1 < sizeof DoneName; ++i) DoneName[i] = name[i];
    DoneName[i] = 0;
    const bool cancel = CancelAsked;
    LeaveCriticalSection(&Lock);
    if (!cancel) return;
    // As an interrupt: the file being written goes, and the driver says so;
    // what was written before stays.
    Interrupt();
    size_t n = LinesLength;
    Put(Lines, &n, sizeof Lines / sizeof Lines[0], L"What was installed before stays in ");
    Put(Lines, &n, sizeof Lines / sizeof Lines[0], Installed);
    Put(Lines, &n, sizeof Lines / sizeof Lines[0], L".");
    LinesLength = n;
    if (Dialog) W.PostMessageW(Dialog, SHOW_OUTCOME, STATUS_CONTROL_C_EXIT, 0);
    WaitForSingleObject(WindowThreadHandle, INFINITE);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void SetupStarted() {
    if (!WindowThreadHandle) return;
    if (Dialog) W.PostMessageW(Dialog, CLOSE_WINDOW, 0, 0);
    WaitForSingleObject(WindowThreadHandle, INFINITE);
}

// Keeps the person's words: in the window, each line without the
// program's name before it; with no window and no handle to write them
// to, as they are, for a message box.
static void Keep(const char* text, size_t length, bool named) {
    while (length != 0) {
        size_t line = 0;
        while (line < length && text[line] != '\n') ++line;
        size_t from = 0;
        if (named)
            for (size_t i = 0; i + 1 < line; ++i)
                if (text[i] == ':' && text[i + 1] == ' ') {
                    from = i + 2;
                    break;
                }
        const size_t room = sizeof Lines / sizeof Lines[0] - 3 - LinesLength;
        if (room == 0) return;
        int n = MultiByteToWideChar(CP_UTF8, 0, text + from, static_cast<int>(line - from),
                                    Lines + LinesLength, static_cast<int>(room));
        LinesLength += n > 0 ? static_cast<size_t>(n) : 0;
        if (line < length && LinesLength + 3 <= sizeof Lines / sizeof Lines[0]) {
            Lines[LinesLength++] = L'\r';
            Lines[LinesLength++] = L'\n';
            ++line;
        }
        Lines[LinesLength] = 0;
        text += line;
        length -= line;
    }
}

void WriteText(TextStream stream, const char* text, size_t length) {
    if (WindowWanted) {
        // The listing and its line of progress have the window's bar.
        if (stream == PERSON_WORDS) Keep(text, length, true);
        if (stream == STANDARD_OUTPUT) WriteStandard(stream, text, length);
        return;
    }
    if (stream == PERSON_WORDS) stream = STANDARD_ERROR;
    if (Standard[stream])
        WriteStandard(stream, text, length);
    else if (!Silent)
        Keep(text, length, false);
}

// With its window, the last page until the person closes it (unless it
// has closed: cancelled, or for the setup command). Without one, what it
// had to say and nowhere to write, in a message box; nothing after /S.
void FinishRun(int status) {
    if (!WindowWanted) {
        if (LinesLength == 0 || Silent || !LoadCalls()) return;
        static PathChar Beside[MAX_PATH * 4];
        TakeTitle(Beside, MAX_PATH * 4);
        W.MessageBoxW(0, Lines, Title, MB_OK | (status ? MB_ICONERROR : MB_ICONINFORMATION));
        return;
    }
    if (!WindowThreadHandle) {
        Outcome = status;
        StartWindow(PAGE_OUTCOME);
    } else if (Dialog) {
        W.PostMessageW(Dialog, SHOW_OUTCOME, static_cast<WPARAM>(status), 0);
    }
    if (WindowThreadHandle) WaitForSingleObject(WindowThreadHandle, INFINITE);
}
