/*
 * Carries out the View interface on the controls of the wizard window. Render compares each part
 * of the incoming PageModel with the copy kept in shown_ and touches only the controls whose part
 * changed, so the first call sets everything and later calls leave typed text and the focus alone.
 * SetContent fills the package's fixed texts. The message loop and the pumping done during long
 * work (ProcessMessages, ProcessOneMessage) both go through DispatchWizardMessage, which tries
 * keyboard navigation before normal dispatch and then records the focused child. Boxes and the
 * folder chooser are modal calls owned by the window.
 */
#include "wizard/win32/win32_view.h"

#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include <cstring>

#include "wizard/win32/rich_edit.h"

namespace sp::win32 {

namespace {

// The details log's look, which BeginLog applies to the whole log and to text appended later.
constexpr char kLogFace[] = "MS Shell Dlg";
constexpr int kLogHeightTwips = 170;  // 8.5 points
constexpr COLORREF kLogColor = RGB(0, 0, 255);

// Takes one waiting message, if any, and handles it. False when the queue was
// empty or held WM_QUIT (which is put back).
bool HandleOneMessage(WizardWindow& form) {
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
    // PM_REMOVE has already taken WM_QUIT off the queue, so it is posted again with its exit code;
    // otherwise the GetMessageA loop in RunInstaller would never see it and the run would not end.
    if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
    }
    DispatchWizardMessage(form, &message);
    return true;
}

// Indexed by page value: Render walks PageWelcome through PageProgress and shows only the panel at
// model.page, so this order must follow the page numbering.
constexpr ControlId kPanels[kPageCount] = {ControlId::WelcomePanel, ControlId::LicensePanel,
                                           ControlId::NotesPanel, ControlId::FolderPanel,
                                           ControlId::ProgressPanel};

// Shows or hides a control; a control that had the keyboard focus passes it on.
void SetShown(WizardWindow& form, ControlId id, bool shown) {
    HWND handle = form.handle(id);
    // Only hiding can take the focus away, so showing is never tested; the test runs before
    // ShowWindow, while the control still has the focus.
    const bool had_focus = !shown && HasKeyboardFocus(handle);
    // SW_SHOWNA shows the control without activating the window.
    ShowWindow(handle, shown ? SW_SHOWNA : SW_HIDE);
    if (had_focus) KeepFocusUsable(form, handle);
}

void SetEnabled(WizardWindow& form, ControlId id, bool enabled) {
    HWND handle = form.handle(id);
    // As in SetShown, only disabling can lose the focus, and the test runs before EnableWindow.
    const bool had_focus = !enabled && HasKeyboardFocus(handle);
    EnableWindow(handle, enabled ? TRUE : FALSE);
    if (had_focus) KeepFocusUsable(form, handle);
}

// The text of a label or button; a label that is fitted to its text follows it.
void SetCaption(WizardWindow& form, ControlId id, const std::string& text) {
    HWND handle = form.handle(id);
    SetWindowTextA(handle, text.c_str());
    if (IsFittedLabel(form, handle)) FitLabelToText(handle);
}

void RenderButton(WizardWindow& form, ControlId id, const ButtonState* old,
                  const ButtonState& state) {
    // A null old means the first render, so both states are applied.
    if (old == nullptr || old->enabled != state.enabled) SetEnabled(form, id, state.enabled);
    if (old == nullptr || old->shown != state.shown) SetShown(form, id, state.shown);
}

// A link of the welcome page with its caption, when the package gives one.
void ShowLink(WizardWindow* form, ControlId caption, ControlId link, const std::string& text) {
    // An empty text leaves the caption, the link and hand_cursor untouched.
    if (text.empty()) return;
    SetShown(*form, caption, true);
    SetCaption(*form, link, text);
    SetShown(*form, link, true);
    form->hand_cursor.insert(form->handle(link));
}

void CenterOnScreen(HWND window) {
    RECT frame;
    if (!GetWindowRect(window, &frame)) return;
    // Example: a 500 by 390 window on a 1920 by 1080 screen gets left = 960 - 250 = 710 and top =
    // 540 - 195 = 345; SWP_NOSIZE makes the zero width and height ignored.
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
    const int top = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The message box of each kind of question, and the answer of each button: the
// one place where a question becomes MB_ bits.
UINT BoxFlags(Question question) {
    // Errors, warnings and information are task-modal; kNotice falls through to a plain box
    // without icon that comes to the foreground.
    switch (question) {
        case Question::kAbortRetryIgnore:
            return MB_ABORTRETRYIGNORE | MB_ICONERROR;
        case Question::kYesNo:
            return MB_YESNO | MB_ICONQUESTION;
        case Question::kError:
            return MB_OK | MB_ICONERROR | MB_TASKMODAL;
        case Question::kWarning:
            return MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL;
        case Question::kInformation:
            return MB_OK | MB_ICONINFORMATION | MB_TASKMODAL;
        case Question::kNotice:
            break;
    }
    return MB_OK | MB_SETFOREGROUND;
}

Answer AnswerOfButton(int id, Question question) {
    // IDCANCEL and any other unlisted result also fall to the default case.
    switch (id) {
        case IDABORT:
            return Answer::kAbort;
        case IDRETRY:
            return Answer::kRetry;
        case IDIGNORE:
            return Answer::kIgnore;
        case IDYES:
            return Answer::kYes;
        case IDNO:
            return Answer::kNo;
        case IDOK:
            return Answer::kOk;
        default:
            // No box (0): as if nobody had answered.
            return FirstAnswer(question);
    }
}

// Selects the starting folder of the browser once it is ready.
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
    // data is the lParam that ChooseFolder sets to initial.c_str(), which stays valid because the
    // browser runs inside that call.
    const char* initial = reinterpret_cast<const char*>(data);
    // TRUE tells the browser that lParam is a path string, not an item identifier list.
    if (message == BFFM_INITIALIZED && initial != nullptr && initial[0] != '\0')
        SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(initial));
    return 0;
}

// The window's control for a control of the model. The agreement is the radio
// button that is checked: a radio button that takes the focus unchecked is chosen.
HWND ControlOf(const WizardWindow& form, PageControl control, const PageModel& model) {
    switch (control) {
        case PageControl::kNext:
            return form.handle(ControlId::NextButton);
        case PageControl::kBack:
            return form.handle(ControlId::BackButton);
        case PageControl::kCancel:
            return form.handle(ControlId::CancelButton);
        case PageControl::kAbortOrClose:
            return form.handle(ControlId::AbortButton);
        case PageControl::kAgree:
        case PageControl::kNotAgree:
            // Both agreement controls resolve to whichever radio button model.agreed says is
            // checked.
            return form.handle(model.agreed ? ControlId::AgreeRadio : ControlId::NotAgreeRadio);
        case PageControl::kFolder:
            return form.handle(ControlId::FolderEdit);
        case PageControl::kBrowse:
            return form.handle(ControlId::BrowseButton);
        case PageControl::kDetails:
            return form.handle(ControlId::DetailsButton);
        case PageControl::kNone:
            break;
    }
    return nullptr;
}

}  // namespace

void DispatchWizardMessage(WizardWindow& form, MSG* message) {
    HWND window = form.window.get();
    // Character messages never go to IsDialogMessageA, so typed characters always reach their
    // control through translation and dispatch.
    const bool character = message->message == WM_CHAR || message->message == WM_SYSCHAR;
    if (window == nullptr || (!MoveFocusOnTab(form, *message) && !ClickMnemonic(form, *message) &&
                              (character || !IsDialogMessageA(window, message)))) {
        TranslateMessage(message);
        DispatchMessageA(message);
    }
    // The focus may have moved; the window may be gone. The control that has
    // the focus gets it back after a box or another window.
    if (!form.window) return;
    HWND focus = GetFocus();
    // The IsChild test keeps last_focus on this window's own controls, so a box or another window
    // taking the focus does not overwrite it.
    if (focus != nullptr && IsChild(form.window.get(), focus)) form.last_focus = focus;
    ShowDefaultButton(form);
}

void Win32View::SetContent(const PageContent& content) {
    SetCaption(form_, ControlId::BackButton, content.back);
    SetCaption(form_, ControlId::NextButton, content.next);
    SetCaption(form_, ControlId::CancelButton, content.cancel);
    SetCaption(form_, ControlId::BrowseButton, content.browse);
    SetCaption(form_, ControlId::FolderNote, content.folder_note);
    SetCaption(form_, ControlId::AgreeRadio, content.agree);
    SetCaption(form_, ControlId::NotAgreeRadio, content.not_agree);
    SetCaption(form_, ControlId::DetailsButton, content.details);
    ShowLink(&form_, ControlId::WebCaption, ControlId::WebLink, content.web);
    ShowLink(&form_, ControlId::EmailCaption, ControlId::EmailLink, content.email);
    if (!content.copyright.empty()) {
        SetShown(form_, ControlId::CopyrightLabel, true);
        SetCaption(form_, ControlId::CopyrightLabel, content.copyright);
    }
    LoadHeaderPicture(&form_, content.picture);
    // Each text is taken as RTF when it starts with the RTF header, else as plain text.
    SetRichEditContent(form_.handle(ControlId::LicenseText), content.license);
    SetRichEditContent(form_.handle(ControlId::NotesText), content.notes);
    CenterOnScreen(form_.window.get());
    SetWindowTextA(form_.window.get(), content.caption.c_str());
}

void Win32View::Render(const PageModel& model) {
    // No stored model means the first render: every comparison below treats it as a change.
    const PageModel* old = shown_ ? &*shown_ : nullptr;
    const bool new_page = old == nullptr || old->page != model.page;
    if (new_page) {
        for (int page = PageWelcome; page <= PageProgress; ++page)
            SetShown(form_, kPanels[page], page == model.page);
    }
    if (old == nullptr || old->title != model.title)
        SetCaption(form_, ControlId::TitleLabel, model.title);
    if (old == nullptr || old->subtitle != model.subtitle)
        SetCaption(form_, ControlId::SubtitleLabel, model.subtitle);
    // Welcome and folder pages share body; it goes only to the control of the page shown, and is
    // written again on each page change even when unchanged.
    if (new_page || old->body != model.body) {
        if (model.page == PageWelcome) SetCaption(form_, ControlId::WelcomeText, model.body);
        if (model.page == PageSelectFolder) SetCaption(form_, ControlId::FolderCaption, model.body);
    }
    // Both radio buttons are set together so that exactly one is checked.
    if (old == nullptr || old->agreed != model.agreed) {
        SendMessageA(form_.handle(ControlId::AgreeRadio), BM_SETCHECK,
                     model.agreed ? BST_CHECKED : BST_UNCHECKED, 0);
        SendMessageA(form_.handle(ControlId::NotAgreeRadio), BM_SETCHECK,
                     model.agreed ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    // The field keeps what is typed in it; only a folder from elsewhere (start-up,
    // the chooser, the check that drops a trailing separator) replaces its text.
    HWND edit = form_.handle(ControlId::FolderEdit);
    // Compared with the field's real text rather than the old model, so text the user typed that
    // already equals model.folder is not rewritten.
    if (WindowText(edit) != model.folder) SetWindowTextA(edit, model.folder.c_str());

    RenderButton(form_, ControlId::BackButton, old ? &old->back : nullptr, model.back);
    RenderButton(form_, ControlId::NextButton, old ? &old->next : nullptr, model.next);
    if (old == nullptr || old->next_shield != model.next_shield)
        SendMessageA(form_.handle(ControlId::NextButton), BCM_SETSHIELD, 0, model.next_shield);
    RenderButton(form_, ControlId::CancelButton, old ? &old->cancel : nullptr, model.cancel);
    if (old == nullptr || old->abort_caption != model.abort_caption)
        SetCaption(form_, ControlId::AbortButton, model.abort_caption);
    RenderButton(form_, ControlId::AbortButton, old ? &old->abort : nullptr, model.abort);

    // The log and the button that reveals it swap places.
    if (old == nullptr || old->details_shown != model.details_shown) {
        SetShown(form_, ControlId::DetailsLog, model.details_shown);
        SetShown(form_, ControlId::DetailsButton, !model.details_shown);
    }
    if (old == nullptr || old->status != model.status)
        SetCaption(form_, ControlId::StatusLabel, model.status);
    HWND bar = form_.handle(ControlId::ProgressBar);
    // PBM_SETRANGE32 takes the low bound in wParam and the high bound in lParam: here 0 to
    // progress_max.
    if (old == nullptr || old->progress_max != model.progress_max)
        SendMessageA(bar, PBM_SETRANGE32, 0, model.progress_max);
    if (old == nullptr || old->progress_position != model.progress_position)
        SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(model.progress_position), 0);

    // Enter's button, and the focus on arriving at a page or at the end of the
    // run, where a standard wizard puts it.
    form_.default_button = model.default_control == PageControl::kAgree
                               ? nullptr
                               : ControlOf(form_, model.default_control, model);
    // Example: at the end of the run default_control moves from kNext to kAbortOrClose within the
    // same visit, and the focus still moves to that button.
    const bool finished = old != nullptr && old->default_control != model.default_control &&
                          model.default_control == PageControl::kAbortOrClose;
    if (old == nullptr || old->visit != model.visit || finished) {
        PageControl first = model.focus != PageControl::kNone ? model.focus : model.default_control;
        if (HWND target = ControlOf(form_, first, model)) {
            // Selects all of the folder field so typing replaces the path.
            if (target == edit) SendMessageA(edit, EM_SETSEL, 0, -1);
            // Also kept for when the window is shown or activated again.
            form_.last_focus = form_.arrival_focus = target;
            SetFocus(target);
        }
    }
    // Kept as the base for the next comparison.
    shown_ = model;
}

void Win32View::Hide() {
    // RunInstaller reads this flag to skip showing the window after a silent start-up.
    form_.hidden_by_program = true;
    ShowWindow(form_.window.get(), SW_HIDE);
}

void Win32View::PostClose() {
    // Posted rather than sent, so the close is handled by the message loop after the current
    // handler returns.
    PostMessageA(form_.window.get(), WM_CLOSE, 0, 0);
}

void Win32View::SetRunTimer(bool on) {
    // Uses the fixed RunTimer identifier, so a second call replaces the running timer rather than
    // adding one.
    if (on)
        SetTimer(form_.window.get(), form_.RunTimer, kRunTimerMs, nullptr);
    else
        KillTimer(form_.window.get(), form_.RunTimer);
}

void Win32View::BeginLog() {
    SetRichEditFormat(form_.handle(ControlId::DetailsLog), kLogFace, kLogHeightTwips, kLogColor);
}

void Win32View::AppendLogText(const std::string& text) {
    HWND log = form_.handle(ControlId::DetailsLog);
    AppendRichEditText(log, text);
    // Scrolls the log down by two lines so the new text comes into view.
    SendMessageA(log, EM_LINESCROLL, 0, 2);
}

Answer Win32View::ShowBox(const std::string& text, Question question) {
    HWND window = form_.window.get();
    // The caption is read at the moment of the box, so it follows any later change of the window
    // title.
    const std::string caption = WindowText(window);
    return AnswerOfButton(MessageBoxA(window, text.c_str(), caption.c_str(), BoxFlags(question)),
                          question);
}

void Win32View::ProcessMessages() {
    // The empty body is intended: the loop ends when the queue is empty or WM_QUIT is met.
    while (HandleOneMessage(form_)) {
    }
}

void Win32View::ProcessOneMessage() {
    HandleOneMessage(form_);
}

bool Win32View::ChooseFolder(const std::string& title, const std::string& initial,
                             std::string* chosen) {
    // SHBrowseForFolderA writes the chosen item's display name here, which needs MAX_PATH
    // characters.
    char display_name[MAX_PATH] = "";
    BROWSEINFOA browse{};
    browse.hwndOwner = form_.window.get();
    browse.pszDisplayName = display_name;
    browse.lpszTitle = title.c_str();
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    browse.lpfn = BrowseCallback;
    browse.lParam = reinterpret_cast<LPARAM>(initial.c_str());
    // The item identifier list is freed with CoTaskMemFree on every return; null means the browser
    // was cancelled.
    UniqueShellMemory item(SHBrowseForFolderA(&browse));
    if (!item) return false;
    char path[MAX_PATH] = "";
    // Fails when the chosen item has no file-system path, and then chosen is left unchanged.
    if (!SHGetPathFromIDListA(static_cast<LPCITEMIDLIST>(item.get()), path)) return false;
    // Ends the buffer with a terminator before assigning, whatever was written into it.
    path[MAX_PATH - 1] = '\0';
    chosen->assign(path);
    return true;
}

}  // namespace sp::win32
