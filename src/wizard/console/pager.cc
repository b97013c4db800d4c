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
    const size_t screenful = rows - 1;
    while (!text.empty()) {
        const size_t piece = AfterLines(text, screenful);
        io.Write(text.substr(0, piece));
        text.remove_prefix(piece);
        if (text.empty()) break;
        io.Write(kMorePrompt);
        for (;;) {
            int key = -1;
            const platform::LineRead read = io.ReadKey(&key);
            if (read != platform::LineRead::kLine || key == kKeyCtrlC) {
                io.Write(std::string("\r") + kClearToEnd + "\n");
                return PagerEnd::kClosed;
            }
            if (key == 'q' || key == 'Q') {
                io.Write(std::string("\r") + kClearToEnd);
                return PagerEnd::kSkipped;
            }
            if (key == ' ' || key == '\r' || key == '\n') break;
        }
        io.Write(std::string("\r") + kClearToEnd);
    }
    return PagerEnd::kShown;
}

}  // namespace sp
