// A driver for the Windows installer, run under Wine beside it: it starts an
// installer, waits for its wizard window and message boxes, finds controls by
// their text or their place in the creation order, reads what a person would
// read (texts, visible, enabled, checked), clicks, types, answers boxes and
// takes screenshots.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace sp::wine {

// How long the driver waits for something a person would wait for.
constexpr DWORD kPatienceMs = 30000;

// A started program; ended (if still running) and released when destroyed.
class Process {
  public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `program` in `folder` with `arguments` (a command line's rest, as
    // it is), all UTF-8. False when it cannot start.
    bool Start(const std::string& program, const std::string& folder,
               const std::string& arguments = std::string());
    // Starts `program` from a Unix shell with WINEDEBUG=`wine_debug`, so that
    // Wine's traces of it go to the file `trace_file` (a Windows path), and
    // waits for its first top-level window of class `window_class`. Wine only.
    // False when it cannot start or shows no such window in time.
    bool StartTraced(const std::string& program, const std::string& wine_debug,
                     const std::string& trace_file, const char* window_class);
    DWORD id() const { return id_; }
    bool Running() const;
    // Waits for the end of the program; false on time-out. `*exit_code` is set.
    bool WaitForExit(DWORD timeout_ms, DWORD* exit_code);

  private:
    void Close();

    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// A control as found in the window: its handle, window class and text.
struct Found {
    HWND window = nullptr;
    std::string window_class;
    std::string text;
};

// ---- Windows of a process ----
// The first top-level window of `process_id` (0: of any process) of class
// `window_class` (visible or not), or null.
HWND FindTopWindow(DWORD process_id, const char* window_class, bool visible_only);
// Waits until FindTopWindow finds one; null on time-out.
HWND WaitForTopWindow(DWORD process_id, const char* window_class, bool visible_only,
                      DWORD timeout_ms = kPatienceMs);
// Waits until the process has no visible message box; false on time-out.
bool WaitForNoBox(DWORD process_id, DWORD timeout_ms = kPatienceMs);

// Every descendant of `root` in creation order: each window is followed by its
// own children.
std::vector<Found> Descendants(HWND root);

// ---- Reading ----
std::string TextOf(HWND window);
bool Visible(HWND window);
bool Enabled(HWND window);
bool Checked(HWND button);
// The control's rectangle relative to its parent's client area.
RECT PlaceOf(HWND window);
// The window that has the keyboard focus in the thread of `window`.
HWND FocusOf(HWND window);

// ---- Acting ----
// Clicks a button or a link label as a person does; false (and nothing done)
// when the control is hidden or disabled.
bool Click(HWND control);
// Clicks into a control that is not a button (an edit box, a rich edit), which
// gives it the keyboard focus; false when it is hidden or disabled.
bool ClickInto(HWND control);
// Presses a key on the window that has the focus in the wizard's thread.
void PressKey(HWND wizard, WPARAM virtual_key);
// Presses Alt and a letter: the control whose caption underlines it acts.
void PressMnemonic(HWND wizard, char letter);
// Replaces the text of an edit box, as typing over its selected text does.
void TypeInto(HWND edit, const std::string& text);
// Asks a window to close through its system menu (the close box).
void CloseBox(HWND window);
// Waits until `predicate` holds; false on time-out.
template <typename Predicate>
bool WaitUntil(Predicate predicate, DWORD timeout_ms = kPatienceMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (predicate()) return true;
        if (GetTickCount() - start > timeout_ms) return false;
        Sleep(20);
    }
}

// Waits until no program holds the file open (a batch file that a command
// interpreter still reads); false on time-out.
bool WaitUntilUnused(const std::string& path, DWORD timeout_ms = kPatienceMs);

// ---- Message boxes ----
struct Box {
    HWND window = nullptr;
    std::string caption;
    std::string text;
    std::vector<int> buttons;  // identifiers (IDOK, IDYES, ...) in their order
};
// Waits for a visible message box of the process; window null on time-out.
Box WaitForBox(DWORD process_id, DWORD timeout_ms = kPatienceMs);
// Presses the button `id` of the box; false when it has no such button.
bool Answer(const Box& box, int id);
// Waits for the end of the program, answering each box that it shows with the
// box's first button (OK, Abort, Yes: what Enter gives); the boxes go to
// `*boxes` in their order. False on time-out; `*exit_code` is set otherwise.
bool WaitForExitAnsweringBoxes(Process& process, DWORD timeout_ms, DWORD* exit_code,
                               std::vector<Box>* boxes);

// ---- Screenshots ----
// Saves a PNG picture of the screen area that `windows` cover as NAME.png in the
// folder named by the environment variable SELFPATCH_SCREENSHOT_DIR (a Unix
// path), with the X tools xwd and convert. Nothing happens without that
// variable. False when a picture was asked for and could not be made.
bool Screenshot(const std::vector<HWND>& windows, const std::string& name);

}  // namespace sp::wine
