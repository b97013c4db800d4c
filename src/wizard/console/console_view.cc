#include "wizard/console/console_view.h"

#include <algorithm>

#include "wizard/console/box_prompt.h"
#include "wizard/console/terminal_text.h"
#include "wizard/page_flow.h"

namespace sp {

namespace {

constexpr int kKeyCtrlC = 3;

}  // namespace

ConsoleView::ConsoleView(ConsoleIo& io) : io_(io) {}

void ConsoleView::SetContent(const PageContent& content) {
    content_ = content;
    caption_ = content.caption;
}

void ConsoleView::Render(const PageModel& model) {
    model_ = model;
    ShowProgress();
}

bool ConsoleView::TakeCloseRequest() {
    if (close_requests_ == 0) return false;
    --close_requests_;
    return true;
}

bool ConsoleView::TakeRunTimer() {
    if (!run_timer_) return false;
    run_timer_ = false;
    return true;
}

void ConsoleView::BeginRunDisplay() {
    run_display_ = true;
    at_line_start_ = true;
    log_column_ = 0;
    pending_cr_ = false;
    if (!hidden_ && io_.HasTerminal()) {
        io_.SetKeyMode(true);
        key_mode_ = true;
    }
    ShowProgress();
}

void ConsoleView::EndRunDisplay() {
    if (key_mode_) {
        io_.SetKeyMode(false);
        key_mode_ = false;
    }
    EraseBar();
    if (pending_cr_ || !at_line_start_) io_.Write("\n");
    pending_cr_ = false;
    at_line_start_ = true;
    log_column_ = 0;
    run_display_ = false;
}

void ConsoleView::AppendLogText(const std::string& text) {
    log_ += text;
    if (run_display_ && !hidden_) PrintLog(text);
}

void ConsoleView::PrintLog(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (char c : text) {
        if (pending_cr_) {
            pending_cr_ = false;
            lines.push_back('\n');
            if (c == '\n') continue;
        }
        if (c == '\r') {
            // Shown once it is known whether an LF follows (pieces may split CR LF).
            pending_cr_ = true;
            continue;
        }
        lines.push_back(c);
    }
    const std::string shown = BrokenBetweenWords(DisplayText(lines));
    if (!shown.empty()) {
        EraseBar();
        io_.Write(shown);
        at_line_start_ = shown.back() == '\n';
    }
    ShowProgress();
}

// The log's lines come in pieces (an item, then its outcome): each word that
// would run past the terminal's edge starts a new line, as the pages' text does.
std::string ConsoleView::BrokenBetweenWords(const std::string& shown) {
    const size_t width = static_cast<size_t>(std::max(io_.Columns(), 10));
    std::string out, word;
    const auto put_word = [&] {
        if (word.empty()) return;
        const size_t columns = TextColumns(word);
        if (log_column_ > 0 && log_column_ + columns > width) {
            // The blank before the word stays at the end of the line it ended.
            out += '\n';
            log_column_ = 0;
        }
        out += word;
        log_column_ += columns;
        // A word wider than the line runs on where the terminal breaks it.
        if (log_column_ > width) log_column_ %= width;
        word.clear();
    };
    for (const char c : shown) {
        if (c == '\n') {
            put_word();
            out += '\n';
            log_column_ = 0;
        } else if (c == ' ') {
            put_word();
            if (log_column_ + 1 < width) {
                out += ' ';
                ++log_column_;
            } else if (log_column_ + 1 == width) {
                out += '\n';
                log_column_ = 0;
            }
        } else {
            word += c;
        }
    }
    put_word();
    return out;
}

void ConsoleView::EraseBar() {
    if (!bar_shown_) return;
    io_.Write(std::string("\r") + kClearToEnd);
    bar_shown_ = false;
    shown_bar_.clear();
}

std::string ConsoleView::BarLine() const {
    const int64_t max = std::max<int64_t>(model_.progress_max, 0);
    const int64_t position = std::clamp<int64_t>(model_.progress_position, 0, max);
    const int columns = std::max(io_.Columns() - 1, 20);
    const int64_t width = std::min(30, columns / 3);
    const int64_t filled = max > 0 ? position * width / max : 0;
    const int64_t percent = max > 0 ? position * 100 / max : 0;
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), '-') + "] ";
    std::string number = std::to_string(percent) + "%";
    line += std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number;
    // The key that aborts stays in sight at the end; the status gives way to it.
    std::string hint;
    if (model_.abort.shown && model_.abort.enabled)
        hint = "  a: " + DisplayText(WithoutMnemonics(model_.abort_caption));
    std::string status = DisplayText(model_.status);
    std::replace(status.begin(), status.end(), '\n', ' ');
    const size_t used = TextColumns(line) + TextColumns(hint);
    if (!status.empty() && used + 2 < static_cast<size_t>(columns))
        line += "  " + FitColumns(status, static_cast<size_t>(columns) - used - 2);
    return FitColumns(line + hint, static_cast<size_t>(columns));
}

void ConsoleView::ShowProgress() {
    if (!run_display_ || hidden_) return;
    if (pending_cr_ || !at_line_start_) return;  // drawn once the log line is complete
    if (io_.OutputIsTerminal()) {
        const std::string line = BarLine();
        if (bar_shown_ && line == shown_bar_) return;
        io_.Write("\r" + line + kClearToEnd);
        bar_shown_ = true;
        shown_bar_ = line;
        return;
    }
    // Output that is not a terminal cannot redraw: each new status is a line.
    std::string status = DisplayText(model_.status);
    std::replace(status.begin(), status.end(), '\n', ' ');
    if (status.empty() || status == shown_status_) return;
    io_.Write("-- " + status + "\n");
    shown_status_ = status;
}

bool ConsoleView::Unattended() const {
    return session_ != nullptr && session_->settings.SilentMode == 2;
}

void ConsoleView::ShowUnattendedNotice(const std::string& text) {
    io_.WriteNotice(DisplayText(caption_) + ": " + DisplayText(text) + "\n");
}

Answer ConsoleView::ShowBox(const std::string& text, Question question) {
    if (Unattended()) {
        ShowUnattendedNotice(text);
        return FirstAnswer(question);
    }
    // Keys typed before the box are still for the run, not answers to it.
    if (key_mode_) HandleWaitingInput(true);
    const bool was_key_mode = key_mode_;
    if (key_mode_) {
        io_.SetKeyMode(false);
        key_mode_ = false;
    }
    EraseBar();
    if (run_display_ && !hidden_ && (pending_cr_ || !at_line_start_)) {
        io_.Write("\n");
        pending_cr_ = false;
        at_line_start_ = true;
        log_column_ = 0;
    }

    const int width = io_.Columns();
    std::string box = "\n" + WrapText(DisplayText(caption_), width) + "\n";
    const std::string body = DisplayText(text);
    if (!body.empty()) box += WrapText(body, width) + "\n";
    io_.WriteBox(box);
    const std::string prompt = BoxButtonsPrompt(question) + ": ";
    std::optional<Answer> answer;
    while (!answer) {
        io_.WriteBox(prompt);
        if (!io_.HasTerminal()) {
            answer = FirstAnswer(question);
            io_.WriteBox(BoxButtonName(question, *answer) + "\n");
            break;
        }
        std::string line;
        const platform::LineRead read = io_.ReadLine(&line);
        if (read == platform::LineRead::kInterrupted) {
            io_.WriteBox("\n");
            // The system ends the program: the box takes its first button
            // (Abort, Yes: stop), and the run stops once it is answered.
            if (io_.TakeTermination()) {
                termination_pending_ = true;
                answer = FirstAnswer(question);
                break;
            }
            // Back from Ctrl-Z: the box again, then its prompt.
            if (io_.TakeContinued()) {
                io_.WriteBox(box);
                continue;
            }
            // A box has no way out but its buttons: the Ctrl-C is the window's
            // close command once the box is answered; while the question is
            // whether to stop, it is that question already, asked once.
            io_.TakeInterrupt();
            if (question != Question::kYesNo) interrupt_pending_ = true;
            continue;
        }
        if (read == platform::LineRead::kEnd) {
            answer = FirstAnswer(question);
            io_.WriteBox("\n");
            break;
        }
        answer = BoxButtonFor(question, line);
        if (!answer) io_.WriteBox(BoxAnswerHint(question) + "\n");
    }

    if (was_key_mode) {
        io_.SetKeyMode(true);
        key_mode_ = true;
    }
    ShowProgress();
    return *answer;
}

void ConsoleView::ProcessMessages() {
    HandleWaitingInput(true);
}

void ConsoleView::ProcessOneMessage() {
    HandleWaitingInput(false);
}

bool ConsoleView::TakeInterrupt() {
    const bool caught = io_.TakeInterrupt() || interrupt_pending_;
    interrupt_pending_ = false;
    return caught;
}

bool ConsoleView::TakeTermination() {
    const bool caught = io_.TakeTermination() || termination_pending_;
    termination_pending_ = false;
    return caught;
}

void ConsoleView::HandleWaitingInput(bool all) {
    if (session_ == nullptr) return;
    if (TakeTermination()) {
        CloseWithoutAsking(*session_);
        if (!all) return;
    }
    if (TakeInterrupt()) {
        // During a run on the progress page Ctrl-C is Abort: the run asks
        // whether to stop (No goes on), and a stopped run shows its page. Else
        // the window's close command, which asks too (a silent run stops and
        // the window closes once it has finished). A run that nobody watches is
        // not kept waiting for the question.
        if (Unattended())
            CloseWithoutAsking(*session_);
        else if (session_->state.RunInProgress && model_.abort.shown && model_.abort.enabled)
            PressAbort();
        else if (session_->state.RunInProgress)
            ConfirmClose(*session_);
        else
            PostClose();
        if (!all) return;
    }
    if (key_mode_) io_.TakeContinued();  // the key mode is set again; the run goes on
    while (key_mode_) {
        const int key = io_.PollKey();
        if (key < 0) break;
        if (key == 'a' || key == 'A' || key == kKeyCtrlC) PressAbort();
        if (!all) break;
    }
}

void ConsoleView::PressAbort() {
    // A button that is hidden or disabled (as during a rollback) takes no press.
    if (!model_.abort.shown || !model_.abort.enabled) return;
    TakeAction(*session_, PageAction::kAbortOrClose);
}

}  // namespace sp
