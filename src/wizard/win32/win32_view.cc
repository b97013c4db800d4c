#include "wizard/win32/win32_view.h"

#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include <cstring>

#include "wizard/win32/rich_edit.h"

namespace sp::win32 {

namespace {

constexpr char kLogFace[] = "MS Shell Dlg";
constexpr int kLogHeightTwips = 170;  // 8.5 points
constexpr COLORREF kLogColor = RGB(0, 0, 255);

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(window, &text[0], static_cast<int>(text.size()));
    text.resize(copied > 0 && copied <= length ? static_cast<size_t>(copied) : 0);
    return text;
}

// Takes one waiting message, if any, and handles it. False when the queue was
// empty or held WM_QUIT (which is put back).
bool HandleOneMessage(const WizardWindow& form) {
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
    if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
    }
    DispatchWizardMessage(form, &message);
    return true;
}

// Selects the starting folder of the browser once it is ready.
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
    const char* initial = reinterpret_cast<const char*>(data);
    if (message == BFFM_INITIALIZED && initial != nullptr && initial[0] != '\0')
        SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(initial));
    return 0;
}

}  // namespace

void DispatchWizardMessage(const WizardWindow& form, MSG* message) {
    HWND window = form.window.get();
    if (window == nullptr || !IsDialogMessageA(window, message)) {
        TranslateMessage(message);
        DispatchMessageA(message);
    }
    // The focus may have moved; the window may be gone.
    if (form.window) ShowDefaultButton(form);
}

void Win32View::SetText(Control control, const std::string& text) {
    HWND handle = ControlHandle(form_, control);
    if (handle == nullptr) return;
    if (IsRichEdit(form_, handle)) {
        SetRichEditContent(handle, text);
        return;
    }
    SetWindowTextA(handle, text.c_str());
    if (IsFittedLabel(form_, handle)) FitLabelToText(handle);
}

std::string Win32View::Text(Control control) const {
    HWND handle = ControlHandle(form_, control);
    if (handle == nullptr) return std::string();
    return IsRichEdit(form_, handle) ? RichEditText(handle) : WindowText(handle);
}

void Win32View::SetVisible(Control control, bool visible) {
    HWND handle = ControlHandle(form_, control);
    if (handle == nullptr) return;
    const bool had_focus = !visible && HasKeyboardFocus(handle);
    ShowWindow(handle, visible ? SW_SHOWNA : SW_HIDE);
    if (had_focus) KeepFocusUsable(form_, handle);
}

void Win32View::SetEnabled(Control control, bool enabled) {
    HWND handle = ControlHandle(form_, control);
    if (handle == nullptr) return;
    const bool had_focus = !enabled && HasKeyboardFocus(handle);
    EnableWindow(handle, enabled ? TRUE : FALSE);
    if (had_focus) KeepFocusUsable(form_, handle);
}

bool Win32View::IsChecked(Control control) const {
    HWND handle = ControlHandle(form_, control);
    return handle != nullptr && SendMessageA(handle, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32View::SelectFolderText() {
    HWND edit = form_.handle(ControlId::FolderEdit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    // Also kept for when the window is shown or activated again.
    form_.last_focus = edit;
    SetFocus(edit);
}

void Win32View::SetHandCursor(Control control) {
    if (HWND handle = ControlHandle(form_, control)) form_.hand_cursor.insert(handle);
}

void Win32View::SetHeaderBitmap(const std::vector<uint8_t>& bmp) {
    LoadHeaderPicture(&form_, bmp);
}

void Win32View::SetCaption(const std::string& caption) {
    SetWindowTextA(form_.window.get(), caption.c_str());
}

std::string Win32View::Caption() const {
    return WindowText(form_.window.get());
}

void Win32View::Center() {
    RECT frame;
    if (!GetWindowRect(form_.window.get(), &frame)) return;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
    const int top = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
    SetWindowPos(form_.window.get(), nullptr, left, top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32View::Hide() {
    form_.hidden_by_program = true;
    ShowWindow(form_.window.get(), SW_HIDE);
}

void Win32View::PostClose() {
    PostMessageA(form_.window.get(), WM_CLOSE, 0, 0);
}

void Win32View::SetRunTimer(bool on) {
    if (on)
        SetTimer(form_.window.get(), form_.RunTimer, kRunTimerMs, nullptr);
    else
        KillTimer(form_.window.get(), form_.RunTimer);
}

void Win32View::SetProgressMax(int32_t max) {
    SendMessageA(form_.handle(ControlId::ProgressBar), PBM_SETRANGE32, 0, max);
}

void Win32View::SetProgressPosition(int32_t position) {
    SendMessageA(form_.handle(ControlId::ProgressBar), PBM_SETPOS, static_cast<WPARAM>(position),
                 0);
}

void Win32View::ResetLogFormat() {
    SetRichEditFormat(form_.handle(ControlId::DetailsLog), kLogFace, kLogHeightTwips, kLogColor);
}

void Win32View::AppendLogText(const std::string& text) {
    HWND log = form_.handle(ControlId::DetailsLog);
    AppendRichEditText(log, text);
    SendMessageA(log, EM_LINESCROLL, 0, 2);
}

int Win32View::ShowBox(const std::string& text, uint32_t flags) {
    HWND window = form_.window.get();
    const std::string caption = WindowText(window);
    return MessageBoxA(window, text.c_str(), caption.c_str(), flags);
}

void Win32View::ProcessMessages() {
    while (HandleOneMessage(form_)) {
    }
}

void Win32View::ProcessOneMessage() {
    HandleOneMessage(form_);
}

bool Win32View::ChooseFolder(const std::string& title, const std::string& initial,
                             std::string* chosen) {
    char display_name[MAX_PATH] = "";
    BROWSEINFOA browse{};
    browse.hwndOwner = form_.window.get();
    browse.pszDisplayName = display_name;
    browse.lpszTitle = title.c_str();
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    browse.lpfn = BrowseCallback;
    browse.lParam = reinterpret_cast<LPARAM>(initial.c_str());
    UniqueShellMemory item(SHBrowseForFolderA(&browse));
    if (!item) return false;
    char path[MAX_PATH] = "";
    if (!SHGetPathFromIDListA(static_cast<LPCITEMIDLIST>(item.get()), path)) return false;
    path[MAX_PATH - 1] = '\0';
    chosen->assign(path);
    return true;
}

}  // namespace sp::win32
