// The view: everything that start-up and the page flow see of the window. The
// Win32 wizard implements it on real controls, the console on the terminal, and
// the tests with a recorder; none of the code above it knows which it has. The
// update engine does not see it: it reports to the window through a
// ViewReporter (below).
//
// Controls are reached by name, as the window record names them. Texts are 8-bit
// strings in the system's code page; a label shows "&" literally, a button or
// radio button takes it as its mnemonic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/reporter.h"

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
    virtual void SetProgressPosition(int32_t position) = 0;

    // ---- The details log ----
    // Sets the look of the whole log text for a new run (blue, 8.5 points).
    virtual void ResetLogFormat() = 0;
    // Appends text at the end of the log (no line break added) and scrolls down.
    virtual void AppendLogText(const std::string& text) = 0;

    // ---- Messages ----
    // Shows a modal message box titled with the window's caption at this moment;
    // returns the identifier of the button pressed.
    virtual int ShowBox(const std::string& text, uint32_t flags) = 0;
    // A notice of a run that nobody watches (SilentMode 2), which must not wait
    // for anyone: the console writes it to standard error; a window has no place
    // to show it without a box and shows nothing.
    virtual void ShowUnattendedNotice(const std::string& text) = 0;
    // Handles every waiting window message.
    virtual void ProcessMessages() = 0;
    // Handles at most one waiting window message.
    virtual void ProcessOneMessage() = 0;
    // A modal chooser limited to real folders, with a title line, opened on
    // `initial` (when it names a folder). False when the user cancels.
    virtual bool ChooseFolder(const std::string& title, const std::string& initial,
                              std::string* chosen) = 0;
};

// A window nobody sees (the vendor tool's trial run against a folder, the
// fuzzers): every control call does nothing, and a box is answered without a
// person. With `pass_over` failures are passed over and questions refused
// (Ignore, No), so that a walk visits every item; else each box takes its first
// button (Abort, Yes, OK). Retry is never chosen, so nothing loops.
class UnseenView : public View {
  public:
    explicit UnseenView(bool pass_over) : pass_over_(pass_over) {}

    void SetText(Control, const std::string&) override {}
    std::string Text(Control) const override { return std::string(); }
    void SetVisible(Control, bool) override {}
    void SetEnabled(Control, bool) override {}
    bool IsChecked(Control) const override { return false; }
    void SelectFolderText() override {}
    void SetHandCursor(Control) override {}
    void SetHeaderBitmap(const std::vector<uint8_t>&) override {}
    void SetCaption(const std::string&) override {}
    std::string Caption() const override { return kInitialCaption; }
    void Center() override {}
    void Hide() override {}
    void PostClose() override {}
    void SetRunTimer(bool) override {}
    void SetProgressMax(int32_t) override {}
    void SetProgressPosition(int32_t) override {}
    void ResetLogFormat() override {}
    void AppendLogText(const std::string&) override {}
    int ShowBox(const std::string&, uint32_t flags) override {
        switch (flags & kMbTypeMask) {
            case kMbAbortRetryIgnore:
                return pass_over_ ? kIdIgnore : kIdAbort;
            case kMbYesNo:
                return pass_over_ ? kIdNo : kIdYes;
            default:
                return kIdOk;
        }
    }
    void ShowUnattendedNotice(const std::string&) override {}
    void ProcessMessages() override {}
    void ProcessOneMessage() override {}
    bool ChooseFolder(const std::string&, const std::string&, std::string*) override {
        return false;
    }

  private:
    bool pass_over_;
};

// What the engine reports, shown on the view's controls.
class ViewReporter final : public Reporter {
  public:
    explicit ViewReporter(View& view) : view_(view) {}

    void ShowStatus(const std::string& text) override { view_.SetText(Control::StatusLabel, text); }
    void ShowTitles(const std::string& title, const std::string& subtitle) override {
        view_.SetText(Control::TitleLabel, title);
        view_.SetText(Control::SubtitleLabel, subtitle);
    }
    void ShowProgress(int32_t position, int32_t maximum) override {
        if (maximum != shown_max_) view_.SetProgressMax(maximum);
        shown_max_ = maximum;
        view_.SetProgressPosition(position);
    }
    void BeginLog() override { view_.ResetLogFormat(); }
    void AppendLog(const std::string& text) override {
        view_.AppendLogText(text);
        view_.ProcessOneMessage();
    }
    void AllowAbort(bool allowed) override { view_.SetEnabled(Control::AbortButton, allowed); }
    int Ask(const std::string& text, uint32_t flags) override { return view_.ShowBox(text, flags); }
    void LetMessagesThrough() override { view_.ProcessMessages(); }

  private:
    View& view_;
    int32_t shown_max_ = -1;  // the range last given to the bar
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
