// A view for tests: it records every call, keeps the state a window would
// (texts, visibility, progress, log), and answers message boxes from a script.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "session/view.h"

namespace sp::test {

class RecordingView : public View {
  public:
    struct Box {
        std::string caption;
        std::string text;
        uint32_t flags;
    };

    RecordingView() {
        // The window's initial state before start-up touches it.
        for (Control c :
             {Control::WebCaption, Control::WebLink, Control::EmailCaption, Control::EmailLink,
              Control::CopyrightLabel, Control::LicensePanel, Control::NotesPanel,
              Control::FolderPanel, Control::AbortButton, Control::DetailsLog})
            visible[c] = false;
        enabled[Control::BackButton] = false;
        checked[Control::NotAgreeRadio] = true;
    }

    // ---- Scripting ----
    // Answers for the next boxes, in order; with none left a box takes its first
    // button (OK, Abort or Yes), as Enter would.
    std::deque<int> answers;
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
    std::vector<std::string> calls;
    std::map<Control, std::string> texts;
    std::map<Control, bool> visible;
    std::map<Control, bool> enabled;
    std::map<Control, bool> checked;
    std::map<Control, bool> hand_cursor;
    std::vector<uint8_t> header_bitmap;
    std::string caption = kInitialCaption;
    std::string log;
    int32_t progress_max = 100;
    int32_t progress_position = 0;
    bool centred = false;
    bool hidden = false;
    bool run_timer = false;
    int close_requests = 0;
    int log_format_resets = 0;
    int folder_selections = 0;

    bool IsVisible(Control c) const {
        auto it = visible.find(c);
        return it == visible.end() || it->second;
    }
    bool IsEnabled(Control c) const {
        auto it = enabled.find(c);
        return it == enabled.end() || it->second;
    }

    // ---- View ----
    void SetText(Control c, const std::string& text) override {
        texts[c] = text;
        calls.push_back("text " + std::to_string(static_cast<int>(c)));
    }
    std::string Text(Control c) const override {
        auto it = texts.find(c);
        return it == texts.end() ? std::string() : it->second;
    }
    void SetVisible(Control c, bool v) override { visible[c] = v; }
    void SetEnabled(Control c, bool e) override { enabled[c] = e; }
    bool IsChecked(Control c) const override {
        auto it = checked.find(c);
        return it != checked.end() && it->second;
    }
    void SelectFolderText() override { ++folder_selections; }
    void SetHandCursor(Control c) override { hand_cursor[c] = true; }
    void SetHeaderBitmap(const std::vector<uint8_t>& bmp) override { header_bitmap = bmp; }
    void SetCaption(const std::string& c) override { caption = c; }
    std::string Caption() const override { return caption; }
    void Center() override { centred = true; }
    void Hide() override { hidden = true; }
    void PostClose() override { ++close_requests; }
    void SetRunTimer(bool on) override { run_timer = on; }
    void SetProgressMax(int32_t max) override { progress_max = max; }
    void SetProgressPosition(int32_t p) override { progress_position = p; }
    void ResetLogFormat() override { ++log_format_resets; }
    void AppendLogText(const std::string& text) override { log += text; }
    int ShowBox(const std::string& text, uint32_t flags) override {
        boxes.push_back({caption, text, flags});
        if (!answers.empty()) {
            int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        switch (flags & kMbTypeMask) {
            case kMbAbortRetryIgnore:
                return kIdAbort;
            case kMbYesNo:
                return kIdYes;
            default:
                return kIdOk;
        }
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
