// The view on the Win32 wizard window: every call of the view interface becomes
// the matching operation on the real controls of the WizardWindow.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "session/view.h"
#include "wizard/win32/main_form.h"

namespace sp::win32 {

class Win32View : public View {
  public:
    // REQUIRES: `form` has been created and outlives the view.
    explicit Win32View(WizardWindow& form) : form_(form) {}

    // The captions, links, texts and picture, the window's caption, and the
    // window centred on the screen.
    void SetContent(const PageContent& content) override;
    // Changes the controls whose part of the model differs from the model last
    // rendered (all of them the first time).
    void Render(const PageModel& model) override;

    void Hide() override;
    void PostClose() override;
    void SetRunTimer(bool on) override;

    // The details log: blue "MS Shell Dlg" at 8.5 points for the whole text.
    void BeginLog() override;
    // Appends as plain text, then scrolls the log down by two lines.
    void AppendLogText(const std::string& text) override;

    // A MessageBoxA owned by the window, titled with its caption of this moment.
    Answer ShowBox(const std::string& text, Question question) override;
    // Nothing: a window cannot show a notice without a box (the log keeps it).
    void ShowUnattendedNotice(const std::string&) override {}
    // Both dispatch through the window's keyboard navigation. A WM_QUIT met on
    // the way is put back for the message loop.
    void ProcessMessages() override;
    void ProcessOneMessage() override;
    // The shell's folder browser (file-system folders only), opened on `initial`.
    bool ChooseFolder(const std::string& title, const std::string& initial,
                      std::string* chosen) override;

  private:
    WizardWindow& form_;
    std::optional<PageModel> shown_;  // the model last rendered
};

// Handles one message taken from the queue: keyboard navigation of the wizard
// window first, else translation and dispatch; then the default-button look
// follows the focus, and the focused control is kept for when the window gets
// the focus back. Used by the message loop too.
void DispatchWizardMessage(WizardWindow& form, MSG* message);

}  // namespace sp::win32
