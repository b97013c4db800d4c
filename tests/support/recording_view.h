// A view for tests: it keeps the page model last rendered, the content, the log
// and the boxes shown, and answers message boxes from a script.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "session/view.h"

namespace sp::test {

class RecordingView : public View {
  public:
    struct Box {
        std::string caption;
        std::string text;
        Question question;
    };

    // ---- Scripting ----
    // Answers for the next boxes, in order; with none left a box takes its first
    // button (OK, Abort or Yes), as Enter would.
    std::deque<Answer> answers;
    // Called whenever the code under test lets waiting messages through; a test
    // uses it to "click" between two items.
    std::function<void()> on_messages;
    // The folder the chooser returns; empty: the user cancels.
    std::string chooser_answer;
    std::string chooser_title;
    std::string chooser_initial;

    // ---- What happened ----
    std::vector<Box> boxes;
    std::vector<std::string> notices;  // ShowUnattendedNotice
    PageContent content;
    bool content_set = false;
    PageModel shown;  // the model last rendered
    int renders = 0;
    std::string log;
    bool hidden = false;
    bool run_timer = false;
    int close_requests = 0;
    int log_starts = 0;

    // ---- View ----
    void SetContent(const PageContent& c) override {
        content = c;
        content_set = true;
    }
    void Render(const PageModel& model) override {
        shown = model;
        ++renders;
    }
    void Hide() override { hidden = true; }
    void PostClose() override { ++close_requests; }
    void SetRunTimer(bool on) override { run_timer = on; }
    void BeginLog() override { ++log_starts; }
    void AppendLogText(const std::string& text) override { log += text; }
    Answer ShowBox(const std::string& text, Question question) override {
        boxes.push_back({content_set ? content.caption : kInitialCaption, text, question});
        if (answers.empty()) return FirstAnswer(question);
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowUnattendedNotice(const std::string& text) override { notices.push_back(text); }
    void ProcessMessages() override {
        if (on_messages) on_messages();
    }
    void ProcessOneMessage() override {}
    bool ChooseFolder(const std::string& title, const std::string& initial,
                      std::string* chosen) override {
        chooser_title = title;
        chooser_initial = initial;
        if (chooser_answer.empty()) return false;
        *chosen = chooser_answer;
        return true;
    }
};

}  // namespace sp::test
