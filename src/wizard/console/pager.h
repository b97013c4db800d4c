// Text longer than the screen, shown a screenful at a time (the license, the
// release notes, the details log): after each screenful a line asks for a key,
// Space or Enter shows the next, q skips the rest. Without a terminal the text
// is written whole.
#pragma once

#include <string_view>

#include "wizard/console/console_io.h"

namespace sp {

enum class PagerEnd {
    kShown,    // all of it was shown
    kSkipped,  // q: the rest was left out
    kClosed,   // Ctrl-C, a termination or the end of input: the window's close command
};

// The prompt between two screenfuls.
constexpr char kMorePrompt[] = "-- More: Space/Enter, q: skip --";

// Writes `text` (lines ended by "\n", each no wider than the screen) to the
// screen of `io`, pausing after every screenful of Rows() - 1 lines while more
// than `reserved` lines (what the caller writes after it) would not fit.
PagerEnd ShowPaged(ConsoleIo& io, std::string_view text, int reserved = 0);

}  // namespace sp
