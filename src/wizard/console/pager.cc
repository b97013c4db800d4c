/*
 * Writes text to the terminal a screenful at a time, or whole when input or output is not a
 * terminal or it fits with the caller's reserved lines. AfterLines finds where each screenful
 * ends. Key mode is on only while a prompt waits, so every return leaves the terminal in line
 * mode.
 */
#include "wizard/console/pager.h"

#include <algorithm>
#include <string>

#include "wizard/console/terminal_text.h"

namespace sp {

namespace {

constexpr int kKeyCtrlC = 3;
constexpr int kMinRows = 4;

// The byte offset after the first `lines` lines of `text` (or its size).
size_t AfterLines(std::string_view text, size_t lines) {
    size_t at = 0;
    for (size_t n = 0; n < lines && at < text.size(); ++n) {
        const size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return at;
}

}  // namespace

PagerEnd ShowPaged(ConsoleIo& io, std::string_view text, int reserved) {
    const size_t rows = static_cast<size_t>(std::max(io.Rows(), kMinRows));
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!io.HasTerminal() || !io.OutputIsTerminal() ||
        lines + static_cast<size_t>(std::max(reserved, 0)) < rows) {
        io.Write(text);
        return PagerEnd::kShown;
    }
    // One row is kept for the prompt: with 24 rows, a 50-line text goes out as 23, 23 and 4 lines.
    const size_t screenful = rows - 1;
    while (!text.empty()) {
        const size_t piece = AfterLines(text, screenful);
        io.Write(text.substr(0, piece));
        text.remove_prefix(piece);
        if (text.empty()) break;
        // Keys are taken one by one, unechoed, from before the prompt shows.
        io.SetKeyMode(true);
        io.Write(kMorePrompt);
        int key = -1;
        platform::LineRead read;
        // Other keys are read and ignored.
        do {
            read = io.ReadKey(&key);
        } while (read == platform::LineRead::kLine && key != kKeyCtrlC && key != 'q' &&
                 key != 'Q' && key != ' ' && key != '\r' && key != '\n');
        io.SetKeyMode(false);
        io.Write(std::string("\r") + kClearToEnd);
        // A read that yields no key (interrupted or ended input) closes, as Ctrl-C does.
        if (read != platform::LineRead::kLine || key == kKeyCtrlC) {
            io.Write("\n");
            return PagerEnd::kClosed;
        }
        if (key == 'q' || key == 'Q') return PagerEnd::kSkipped;
    }
    return PagerEnd::kShown;
}

}  // namespace sp
