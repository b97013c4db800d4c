/*
 * Drives a Windows GUI program from beside it under Wine: a Process owns the program's handle,
 * top-level windows are found by class through EnumWindows, and child windows are walked
 * depth-first. Reads of text and state use timed sends, and acts such as clicks, keys and box
 * answers are posted, so the caller is never stuck in the target's own modal loops. Waiting is
 * done by polling with the header's WaitUntil. Screenshots and traced starts reach Unix programs
 * through a Wine export that spawns them.
 */
#include "wine/wizard_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace sp::wine {

namespace {

// Every read below uses SMTO_ABORTIFHUNG with this limit, so a hung target yields an empty or zero
// result after at most 5 s instead of blocking the test.
constexpr UINT kSendTimeoutMs = 5000;
// The system's dialog class, which message boxes also use.
constexpr char kBoxClass[] = "#32770";
constexpr int kBoxTextId = 0xFFFF;  // the static that holds a message box's text
// The X window that Wine's X11 driver gives a top-level window.
constexpr char kX11WindowProperty[] = "__wine_x11_whole_window";

// State handed to MatchTopWindow through EnumWindows' LPARAM; found stays null when nothing
// matches.
struct Search {
    DWORD process_id;
    const char* window_class;
    bool visible_only;
    HWND found;
};

// The buffer starts empty, so a failed call gives an empty name; longer names are cut to 255
// characters.
std::string ClassOf(HWND window) {
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Returning FALSE stops the enumeration, so the first match is kept; a process_id of 0 lets
// windows of any process match.
BOOL CALLBACK MatchTopWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (search->process_id != 0 && owner != search->process_id) return TRUE;
    if (search->visible_only && !IsWindowVisible(window)) return TRUE;
    if (ClassOf(window) != search->window_class) return TRUE;
    search->found = window;
    return FALSE;
}

// Pre-order walk: each child is pushed before its own subtree, and siblings follow GW_HWNDNEXT
// order.
void Collect(HWND parent, std::vector<Found>* out) {
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        out->push_back({child, ClassOf(child), TextOf(child)});
        Collect(child, out);
    }
}

// Runs a Unix program (Wine only) and, when asked to, waits for it. False when
// it cannot be started or, waited for, fails.
bool RunUnix(std::vector<std::string> arguments, bool wait = true) {
    using Spawn = LONG(CDECL*)(char* const[], int);
    // Outside Wine the export is missing and the function returns false. Arguments are taken by
    // value so that &argument[0] gives the writable char* that argv needs; argv ends with a null.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto spawn = ntdll != nullptr ? reinterpret_cast<Spawn>(reinterpret_cast<void*>(
                                        GetProcAddress(ntdll, "__wine_unix_spawnvp")))
                                  : nullptr;
    if (spawn == nullptr) return false;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return spawn(argv.data(), wait ? 1 : 0) == 0;
}

// UTF-8 never needs more UTF-16 units than it has bytes, so size + 1 always fits. With a length of
// -1, n counts the terminating null, hence the minus one; for example "Köln" (5 bytes) gives n = 5
// and a length of 4. On failure n is 0 and the result is empty.
std::wstring Wide(const std::string& utf8) {
    std::wstring wide(utf8.size() + 1, L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) - 1 : 0);
    return wide;
}

// The Unix path of a Windows path (Wine only); empty when there is none.
std::string UnixPath(const std::string& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // The returned buffer is copied and then released with HeapFree on the process heap.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto to_unix = kernel != nullptr ? reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
                                           GetProcAddress(kernel, "wine_get_unix_file_name")))
                                     : nullptr;
    if (to_unix == nullptr) return std::string();
    char* unix_path = to_unix(Wide(path).c_str());
    if (unix_path == nullptr) return std::string();
    std::string result = unix_path;
    HeapFree(GetProcessHeap(), 0, unix_path);
    return result;
}

}  // namespace

Process::~Process() {
    Close();
}

void Process::Close() {
    // Calling Close again does nothing. A running program is ended with exit code 255 and given up
    // to kPatienceMs to go before its handle is closed.
    if (process_ == nullptr) return;
    // A test that failed half-way leaves its installer running: it goes with it.
    if (Running()) {
        TerminateProcess(process_, 255);
        WaitForSingleObject(process_, kPatienceMs);
    }
    CloseHandle(process_);
    process_ = nullptr;
    id_ = 0;
}

// The moved-from object is left empty, so its destructor does nothing.
Process::Process(Process&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // Close comes first so that a program this object still owns is ended rather than leaked.
        Close();
        process_ = std::exchange(other.process_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// The program is quoted so that a path with spaces stays one argument, and `arguments` is appended
// verbatim. CreateProcessW may write to the command line, hence the mutable buffer.
bool Process::Start(const std::string& program, const std::string& folder,
                    const std::string& arguments) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::wstring wide_program = Wide(program), wide_folder = Wide(folder);
    std::wstring command = L"\"" + wide_program + L"\"";
    if (!arguments.empty()) command += L" " + Wide(arguments);
    if (!CreateProcessW(wide_program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        wide_folder.c_str(), &startup, &info))
        return false;
    // Only the process handle is kept; the thread handle is not needed.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    return true;
}

bool Process::StartTraced(const std::string& program, const std::string& wine_debug,
                          const std::string& trace_file, const char* window_class) {
    // A Windows program that Wine starts for another one writes its traces to
    // that one's standard error: only a start from Unix gives it a file of its own.
    const std::string unix_program = UnixPath(program), unix_trace = UnixPath(trace_file);
    if (unix_program.empty() || unix_trace.empty()) return false;
    // Values reach the script as $1 to $3 (with "sh" as $0), so the shell does not parse them. The
    // start is not waited for, because wine64 runs until the program ends.
    if (!RunUnix({"/bin/sh", "-c",
                  "WINEDEBUG=$1 exec \"$(command -v wine64 || echo /usr/lib/wine/wine64)\" "
                  "\"$2\" 2>\"$3\"",
                  "sh", wine_debug, unix_program, unix_trace},
                 false))
        return false;
    HWND window = nullptr;
    // The process id is unknown until a window is found, so any process and hidden windows are
    // searched. The id is then taken from that window.
    WaitUntil([&] { return (window = FindTopWindow(0, window_class, false)); });
    if (window == nullptr) return false;
    GetWindowThreadProcessId(window, &id_);
    // These rights cover Running, WaitForExit (including the exit code) and the termination in
    // Close.
    process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, id_);
    return process_ != nullptr;
}

bool Process::Running() const {
    // A zero-timeout wait returns WAIT_TIMEOUT only while the process has not yet ended.
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

// *exit_code is written only when this returns true.
bool Process::WaitForExit(DWORD timeout_ms, DWORD* exit_code) {
    if (process_ == nullptr || WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(process_, exit_code);
    return true;
}

bool WaitUntilUnused(const std::string& path, DWORD timeout_ms) {
    const std::wstring name = Wide(path);
    return WaitUntil(
        [&] {
            // With a share mode of 0, opening fails with a sharing violation while anyone holds
            // the file; any other failure, such as a missing file, counts as unused.
            HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_SHARING_VIOLATION;
            CloseHandle(file);
            return true;
        },
        timeout_ms);
}

HWND FindTopWindow(DWORD process_id, const char* window_class, bool visible_only) {
    Search search{process_id, window_class, visible_only, nullptr};
    EnumWindows(MatchTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForTopWindow(DWORD process_id, const char* window_class, bool visible_only,
                      DWORD timeout_ms) {
    HWND found = nullptr;
    // The assignment keeps the last search result, so a time-out returns null.
    WaitUntil([&] { return (found = FindTopWindow(process_id, window_class, visible_only)); },
              timeout_ms);
    return found;
}

bool WaitForNoBox(DWORD process_id, DWORD timeout_ms) {
    return WaitUntil([&] { return FindTopWindow(process_id, kBoxClass, true) == nullptr; },
                     timeout_ms);
}

std::vector<Found> Descendants(HWND root) {
    std::vector<Found> found;
    Collect(root, &found);
    return found;
}

// A length above 16 MiB is treated as a failure. For a length of 10, the buffer is 1044 bytes. The
// last byte is forced to zero and the string is cut at the first null, so even a full buffer gives
// a terminated string.
std::string TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                             &length) ||
        length > (1u << 24))
        return std::string();
    // Room for a text that grew meanwhile, and for multi-byte characters.
    std::string text(2 * static_cast<size_t>(length) + 1024, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                             SMTO_ABORTIFHUNG, kSendTimeoutMs, &copied))
        return std::string();
    text.back() = '\0';
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool Visible(HWND window) {
    return IsWindowVisible(window) != FALSE;
}

bool Enabled(HWND window) {
    return IsWindowEnabled(window) != FALSE;
}

bool Checked(HWND button) {
    DWORD_PTR state = 0;
    // If the send fails, state stays 0 and the result is false; BST_INDETERMINATE is also false.
    SendMessageTimeoutA(button, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &state);
    return state == BST_CHECKED;
}

RECT PlaceOf(HWND window) {
    RECT place{};
    GetWindowRect(window, &place);
    // Screen coordinates are mapped into the parent's client area; when there is no parent,
    // mapping to null leaves them in screen coordinates.
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // Focus belongs to a thread, so it is read through GetGUIThreadInfo for the window's thread.
    // The result is null when that thread has no focus or the call fails.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// Messages are posted, not sent, so the call returns even when the click opens a modal box.
// BM_CLICK acts only on buttons, so Static controls (links) get a mouse press at client point
// (2,2).
bool Click(HWND control) {
    if (!Visible(control) || !Enabled(control)) return false;
    if (ClassOf(control) == "Static") {
        PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        PostMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    } else {
        PostMessageA(control, BM_CLICK, 0, 0);
    }
    return true;
}

bool ClickInto(HWND control) {
    if (!Visible(control) || !Enabled(control)) return false;
    // The press lands at client point (8,8), inside the control's client area.
    PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
    PostMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
    return true;
}

void PressKey(HWND wizard, WPARAM virtual_key) {
    HWND target = FocusOf(wizard);
    if (target == nullptr) target = wizard;
    // An lParam of 1 is a repeat count of 1. The key-up value also sets the previous-state and
    // transition bits, as WM_KEYUP requires.
    PostMessageA(target, WM_KEYDOWN, virtual_key, 1);
    PostMessageA(target, WM_KEYUP, virtual_key, 0xC0000001);
}

void PressMnemonic(HWND wizard, char letter) {
    HWND target = FocusOf(wizard);
    if (target == nullptr) target = wizard;
    // Bit 29 is the context code for Alt held down, which makes the WM_SYSCHAR act as Alt+letter.
    constexpr LPARAM kAltDown = 1 << 29;
    PostMessageA(target, WM_SYSCHAR, static_cast<WPARAM>(letter), kAltDown | 1);
}

void TypeInto(HWND edit, const std::string& text) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                        SMTO_ABORTIFHUNG, kSendTimeoutMs, &result);
}

void CloseBox(HWND window) {
    // SC_CLOSE is the same request that the close box sends.
    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Message-box text sits in the static with id 0xFFFF. The code waits up to 2 s for it, then 100 ms
// more before reading. Only visible "Button" children are listed, in creation order.
Box WaitForBox(DWORD process_id, DWORD timeout_ms) {
    Box box;
    box.window = WaitForTopWindow(process_id, kBoxClass, true, timeout_ms);
    if (box.window == nullptr) return box;
    // The box may still be filling itself in.
    WaitUntil([&] { return GetDlgItem(box.window, kBoxTextId) != nullptr; }, 2000);
    Sleep(100);
    box.caption = TextOf(box.window);
    box.text = TextOf(GetDlgItem(box.window, kBoxTextId));
    for (const Found& child : Descendants(box.window)) {
        const int id = GetDlgCtrlID(child.window);
        if (child.window_class == "Button" && Visible(child.window)) box.buttons.push_back(id);
    }
    return box;
}

bool Answer(const Box& box, int id) {
    // The click is posted only for a button found by WaitForBox, and posting means a box that
    // closes never blocks the caller.
    if (std::find(box.buttons.begin(), box.buttons.end(), id) == box.buttons.end()) return false;
    PostMessageA(GetDlgItem(box.window, id), BM_CLICK, 0, 0);
    return true;
}

bool WaitForExitAnsweringBoxes(Process& process, DWORD timeout_ms, DWORD* exit_code,
                               std::vector<Box>* boxes) {
    // Unsigned tick subtraction survives a GetTickCount wrap. A WaitForBox timeout of 0 still
    // checks once. Boxes without buttons are skipped, and each answered box is waited away so it
    // is not recorded twice.
    const DWORD start = GetTickCount();
    while (!process.WaitForExit(50, exit_code)) {
        if (GetTickCount() - start > timeout_ms) return false;
        const Box box = WaitForBox(process.id(), 0);
        if (box.window == nullptr || box.buttons.empty()) continue;
        boxes->push_back(box);
        Answer(box, box.buttons.front());
        WaitUntil([&] { return !IsWindow(box.window) || !IsWindowVisible(box.window); });
    }
    return true;
}

bool Screenshot(const std::vector<HWND>& windows, const std::string& name) {
    const char* folder = std::getenv("SELFPATCH_SCREENSHOT_DIR");
    // With no folder set, no picture was asked for, so this counts as success; when no window has
    // a rectangle, the union stays empty and the result is false.
    if (folder == nullptr || folder[0] == '\0') return true;
    RECT area{};
    for (HWND window : windows) {
        RECT place;
        if (window == nullptr || !GetWindowRect(window, &place)) continue;
        UnionRect(&area, &area, &place);
    }
    if (IsRectEmpty(&area)) return false;
    // Let the windows paint themselves afresh before the picture is taken.
    for (HWND window : windows) {
        // The sent WM_NULL returns only once the window's thread is handling messages again, after
        // the repaint was queued.
        RedrawWindow(window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
    }
    Sleep(500);
    // The root window's picture leaves windows of another depth (message boxes
    // among them) black: each window is taken by its own X window and laid over it.
    const std::string base = std::string(folder) + "/" + name;
    // ImageMagick geometry WxH+X+Y; for example, the area (100,50)-(569,392) gives
    // "469x342+100+50".
    const std::string crop = std::to_string(area.right - area.left) + "x" +
                             std::to_string(area.bottom - area.top) + "+" +
                             std::to_string(area.left) + "+" + std::to_string(area.top);
    std::vector<std::string> convert = {"convert", base + ".xwd"};
    std::vector<std::string> parts = {base + ".xwd"};
    bool shot = RunUnix({"xwd", "-root", "-silent", "-out", base + ".xwd"});
    for (size_t i = 0; shot && i < windows.size(); ++i) {
        // Windows without an X window property are skipped; each capture is composited over the
        // root picture at its screen position.
        const auto x_window = reinterpret_cast<uintptr_t>(GetPropA(windows[i], kX11WindowProperty));
        RECT place;
        if (x_window == 0 || !GetWindowRect(windows[i], &place)) continue;
        const std::string part = base + "-" + std::to_string(i) + ".xwd";
        parts.push_back(part);
        shot = RunUnix({"xwd", "-id", std::to_string(x_window), "-silent", "-out", part});
        convert.insert(
            convert.end(),
            {part, "-geometry", "+" + std::to_string(place.left) + "+" + std::to_string(place.top),
             "-composite"});
    }
    convert.insert(convert.end(), {"-crop", crop, "+repage", base + ".png"});
    // A failed capture leaves shot false and skips convert.
    shot = shot && RunUnix(convert);
    // The .xwd files are removed whether or not the picture was made.
    parts.insert(parts.begin(), {"rm", "-f"});
    RunUnix(parts);
    return shot;
}

}  // namespace sp::wine
