// The view: everything that start-up, the update engine, the log and the page
// flow see of the window. The Win32 wizard implements it on real controls, the
// console on the terminal, and the tests with a recorder; none of the code above
// it knows which it has.
//
// Controls are reached by name, as the window record names them. Texts are 8-bit
// strings in the system's code page; a label shows "&" literally, a button or
// radio button takes it as its mnemonic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sp {

// The controls that the code outside the window touches.
enum class Control {
    TitleLabel,
    SubtitleLabel,
    StatusLabel,
    WelcomeText,
    WebCaption,
    WebLink,
    EmailCaption,
    EmailLink,
    CopyrightLabel,
    LicenseText,  // rich text
    NotesText,    // rich text
    AgreeRadio,
    NotAgreeRadio,
    FolderCaption,
    FolderNote,
    FolderEdit,
    BrowseButton,
    BackButton,
    NextButton,
    CancelButton,
    AbortButton,
    DetailsButton,
    DetailsLog,
    WelcomePanel,
    LicensePanel,
    NotesPanel,
    FolderPanel,
    ProgressPanel,
};

// Win32 message box flags in use, and the button identifiers a box returns.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbAbortRetryIgnore = 0x2;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconExclamation = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr uint32_t kMbTaskModal = 0x2000;
constexpr uint32_t kMbSetForeground = 0x10000;
constexpr uint32_t kMbTypeMask = 0xF;

constexpr int kIdOk = 1;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// The caption the window has until start-up sets its own.
constexpr char kInitialCaption[] = "Update";

class View {
public:
    virtual ~View() = default;

    // ---- Texts and states of controls ----
    virtual void SetText(Control control, const std::string& text) = 0;
    virtual std::string Text(Control control) const = 0;
    virtual void SetVisible(Control control, bool visible) = 0;
    virtual void SetEnabled(Control control, bool enabled) = 0;
    virtual bool IsChecked(Control control) const = 0;
    // Selects the whole text of the folder edit and gives it the keyboard focus.
    virtual void SelectFolderText() = 0;
    // Gives a link label the hand cursor.
    virtual void SetHandCursor(Control control) = 0;
    // The picture of the header band: the bytes of a Windows BMP file, or empty.
    virtual void SetHeaderBitmap(const std::vector<uint8_t>& bmp) = 0;

    // ---- The window ----
    virtual void SetCaption(const std::string& caption) = 0;
    virtual std::string Caption() const = 0;
    // Centres the window on the screen.
    virtual void Center() = 0;
    virtual void Hide() = 0;
    // Asks the window to close; the request passes the close handler later, once
    // the message loop reaches it.
    virtual void PostClose() = 0;
    // Switches the timer whose tick starts the update run on or off.
    virtual void SetRunTimer(bool on) = 0;

    // ---- Progress ----
    virtual void SetProgressMax(int32_t max) = 0;
    virtual int32_t ProgressMax() const = 0;
    virtual void SetProgressPosition(int32_t position) = 0;
    virtual int32_t ProgressPosition() const = 0;

    // ---- The details log ----
    // Sets the look of the whole log text for a new run (blue, 8.5 points).
    virtual void ResetLogFormat() = 0;
    // Appends text at the end of the log (no line break added) and scrolls down.
    virtual void AppendLogText(const std::string& text) = 0;
    // The whole text of the log, as the control gives it back.
    virtual std::string LogText() const = 0;

    // ---- Messages ----
    // Shows a modal message box titled with the window's caption at this moment;
    // returns the identifier of the button pressed.
    virtual int ShowBox(const std::string& text, uint32_t flags) = 0;
    // Handles every waiting window message.
    virtual void ProcessMessages() = 0;
    // Handles at most one waiting window message.
    virtual void ProcessOneMessage() = 0;
    // A modal chooser limited to real folders, with a title line, opened on
    // `initial` (when it names a folder). False when the user cancels.
    virtual bool ChooseFolder(const std::string& title, const std::string& initial,
                              std::string* chosen) = 0;
};

// The message box helper: every box of the program goes through here.
inline int ShowMessageBox(View& view, const std::string& text, uint32_t flags) {
    return view.ShowBox(text, flags);
}

// The short form, for plain notices: an OK box without icon, brought to the
// foreground.
inline int ShowNotice(View& view, const std::string& text) {
    return view.ShowBox(text, kMbOk | kMbSetForeground);
}

}  // namespace sp
