// The wizard window on Win32 and every control of it, built on raw Win32
// controls with the ANSI functions. The window holds all five pages at once as
// stacked panels; the view (win32_view.h) shows the page model on them. Clicks
// go to the page flow (wizard/page_flow.h) as its actions, through the Session
// that the program attaches once it exists.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "session/session.h"
#include "session/view.h"
#include "wizard/win32/win32_handles.h"

namespace sp::win32 {

// The client area of the window, in pixels at 100% (96 dots per inch).
constexpr int kClientWidth = 469;
constexpr int kClientHeight = 342;
// The timer whose tick starts the update run, and its interval.
constexpr UINT_PTR kRunTimerId = 1;
constexpr UINT kRunTimerMs = 100;
// The box of the header picture: a larger picture is scaled down to fit it.
constexpr int kPictureSide = 55;
// The window class of the wizard; tests find the window by it.
constexpr char kWizardClass[] = "SelfpatchWizard";

// Every control of the window, by its control identifier, listed in the order
// the window creates them, which is the tab order: the header band and the
// panels, each followed by its children in the order a person reads them, then
// the buttons from left to right, as in a standard wizard. The layout of each is
// in kControls of main_form.cc, in the same order.
enum class ControlId : int {
    BrandLabel = 100,
    HeaderBand,
    SubtitleLabel,
    TitleLabel,
    HeaderPicture,
    WelcomePanel,
    WebCaption,
    WebLink,
    EmailCaption,
    EmailLink,
    WelcomeText,
    CopyrightLabel,
    LicensePanel,
    LicenseText,
    AgreeRadio,
    NotAgreeRadio,
    NotesPanel,
    NotesText,
    FolderPanel,
    FolderCaption,
    FolderEdit,
    BrowseButton,
    FolderNote,
    ProgressPanel,
    StatusLabel,
    ProgressBar,
    DetailsButton,
    DetailsLog,
    BackButton,
    AbortButton,
    NextButton,
    CancelButton,
    SeparatorLine,
};
constexpr int kFirstControlId = static_cast<int>(ControlId::BrandLabel);
constexpr int kControlCount = static_cast<int>(ControlId::SeparatorLine) - kFirstControlId + 1;

// The place of a control in the creation order.
constexpr int ControlIndex(ControlId id) {
    return static_cast<int>(id) - kFirstControlId;
}

// The window record: the window, every control, and what the window owns besides.
struct WizardWindow {
    WizardWindow() = default;
    // The window goes first, while everything that its last messages touch exists.
    ~WizardWindow() { window.Reset(); }
    WizardWindow(const WizardWindow&) = delete;
    WizardWindow& operator=(const WizardWindow&) = delete;

    HWND handle(ControlId id) const { return controls[ControlIndex(id)]; }

    UniqueWindow window;
    // The children of the window, which destroys them; by ControlIndex.
    std::array<HWND, kControlCount> controls{};
    UINT_PTR RunTimer = kRunTimerId;  // a timer of the window, off until the run is due
    UniqueBitmap HeaderBitmap;        // a DIB section, or none (the white band shows)
    int header_width = 0;
    int header_height = 0;
    // The screen's dots per inch that the window is laid out for (96: 100%).
    int dpi = 96;

    // Fonts of the controls, by height; the bold title; the underlined links.
    UniqueFont window_font;  // "MS Shell Dlg" at its default height
    UniqueFont font14;
    UniqueFont font13;
    UniqueFont title_font;  // 18, bold
    UniqueFont link_font;   // 13, underlined
    UniqueBrush white_brush;

    // Labels that show the hand cursor (the links, once start-up fills them).
    std::set<HWND> hand_cursor;
    // Set by the view's Hide: the program does not show the window then.
    bool hidden_by_program = false;
    // The control that had the keyboard focus when the window was last active.
    HWND last_focus = nullptr;
    // What Enter presses where no push button has the focus (the page model's
    // default control), and where the focus goes on arriving at a page; null:
    // Enter presses nothing.
    HWND default_button = nullptr;
    HWND arrival_focus = nullptr;
    // The session whose page flow the events drive; null until it exists.
    Session* session = nullptr;
};

// Creates the window and every control in their order (the timer first, then the
// controls on the window and the panels, each panel followed by its children),
// with their positions, sizes, fonts, colours and initial states. The window
// stays hidden. `rich_edit_class` names the window class of the rich edits. False
// when a window cannot be created; `form` is then to be discarded.
// REQUIRES: `form` stays at its address while the window exists.
bool CreateWizardWindow(HINSTANCE instance, const char* rich_edit_class, WizardWindow* form);

// Places the window's controls and sizes the window for `dpi` dots per inch
// (the layout of kControls is in pixels at 96, 100%), with fonts of that scale;
// labels fitted to their text are fitted again.
void LayOutWindow(WizardWindow* form, int dpi);

// The text of a window or control.
std::string WindowText(HWND window);

// True for the labels whose size follows their text.
bool IsFittedLabel(const WizardWindow& form, HWND control);

// True for the controls of the rich edit class.
bool IsRichEdit(const WizardWindow& form, HWND control);

// Resizes a label that is fitted to its text to the extent of its current text.
void FitLabelToText(HWND label);

// Replaces the header picture with the BMP file `bmp` (empty: no picture). A file
// that fails the checks of CheckBmp leaves no picture. False in that case.
bool LoadHeaderPicture(WizardWindow* form, const std::vector<uint8_t>& bmp);

// Gives the default-button look to the button that Enter presses now (the
// focused push button, else Next) and takes it from the others, as a dialog
// does when the focus moves.
void ShowDefaultButton(const WizardWindow& form);

// Tab and Shift+Tab on a control that leaves them to the window: the focus goes
// to the next control in the tab order without selecting the text of a license
// or log on the way (the dialog manager would select all of it and scroll to its
// end). False for any other message, which goes on to the dialog manager.
bool MoveFocusOnTab(const WizardWindow& form, const MSG& message);

// A letter typed with Alt, or alone where the focused control takes no
// characters: the button or radio button whose caption underlines it is
// clicked. Only these controls: the labels show the package's texts as they
// are, and an "&" in a copyright line or a link is no mnemonic. False where no
// control has the letter or the message is no character; the message then goes
// to its control, never to the dialog manager's own mnemonic search.
bool ClickMnemonic(const WizardWindow& form, const MSG& message);

// True when `control` or one of its children has the keyboard focus.
bool HasKeyboardFocus(HWND control);

// Gives the keyboard focus, which `control` had until it was hidden or disabled,
// to the next control in the tab order that can take it, else to the window, so
// that the keyboard keeps working.
void KeepFocusUsable(const WizardWindow& form, HWND control);

}  // namespace sp::win32
