// The view: everything that start-up and the page flow see of the window. The
// Win32 wizard implements it on real controls, the console on the terminal, and
// the tests with a recorder; none of the code above it knows which it has. The
// page flow computes the page as a PageModel (page_model.h) and the view renders
// it; a person's clicks and keys come back to the page flow as its actions. The
// update engine does not see the view: it reports to the window through a
// ViewReporter (below).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/page_model.h"
#include "session/reporter.h"

namespace sp {

// The caption the window has until start-up sets its own.
constexpr char kInitialCaption[] = "Update";

class View {
  public:
    virtual ~View() = default;

    // ---- The pages ----
    // What the package gives the pages, once start-up has read it; also the
    // window's caption, which boxes take from then on. The window is centred on
    // the screen.
    virtual void SetContent(const PageContent& content) = 0;
    // Shows `model`. Called whenever anything of it changes; a view changes only
    // what differs from what it shows.
    virtual void Render(const PageModel& model) = 0;

    // ---- The window ----
    virtual void Hide() = 0;
    // Asks the window to close; the request passes the close handler later, once
    // the message loop reaches it.
    virtual void PostClose() = 0;
    // Switches the timer whose tick starts the update run on or off.
    virtual void SetRunTimer(bool on) = 0;

    // ---- The details log ----
    // A run's log begins: the look of the whole log text is set for it (blue,
    // 8.5 points).
    virtual void BeginLog() = 0;
    // Appends text at the end of the log (no line break added) and scrolls down.
    virtual void AppendLogText(const std::string& text) = 0;

    // ---- Messages ----
    // Shows a modal message box of the kind `question`, titled with the window's
    // caption at this moment; returns the answer.
    virtual Answer ShowBox(const std::string& text, Question question) = 0;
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

// What the engine reports, kept in the page model and shown by the view.
class ViewReporter final : public Reporter {
  public:
    ViewReporter(View& view, PageModel& model) : view_(view), model_(model) {}

    void ShowStatus(const std::string& text) override {
        model_.status = text;
        view_.Render(model_);
    }
    void ShowTitles(const std::string& title, const std::string& subtitle) override {
        model_.title = title;
        model_.subtitle = subtitle;
        view_.Render(model_);
    }
    void ShowProgress(int32_t position, int32_t maximum) override {
        model_.progress_position = position;
        model_.progress_max = maximum;
        view_.Render(model_);
    }
    void BeginLog() override { view_.BeginLog(); }
    void AppendLog(const std::string& text) override {
        view_.AppendLogText(text);
        view_.ProcessOneMessage();
    }
    void AllowAbort(bool allowed) override {
        model_.abort.enabled = allowed;
        view_.Render(model_);
    }
    Answer Ask(const std::string& text, Question question) override {
        return view_.ShowBox(text, question);
    }
    void LetMessagesThrough() override { view_.ProcessMessages(); }

  private:
    View& view_;
    PageModel& model_;
};

// The message box helper: every box of the program goes through here.
inline Answer ShowMessageBox(View& view, const std::string& text, Question question) {
    return view.ShowBox(text, question);
}

// The short form, for plain notices.
inline void ShowNotice(View& view, const std::string& text) {
    view.ShowBox(text, Question::kNotice);
}

}  // namespace sp
