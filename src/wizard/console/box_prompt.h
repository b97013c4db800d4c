// The buttons of a message box on the terminal: the prompt that lists them and
// the button that a typed answer chooses. The button set comes from the type bits
// of the box's MB_ flags: Abort/Retry/Ignore, Yes/No, or OK (for every other type).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sp {

// The prompt of the box: its buttons with their letters and the button that
// Enter chooses, e.g. "[A]bort [R]etry [I]gnore (Enter = Abort)".
std::string BoxButtonsPrompt(uint32_t flags);

// What to type, for an answer that names no button, e.g. "Please answer A, R or I."
std::string BoxAnswerHint(uint32_t flags);

// The identifier (kIdOk ...) of the button that `answer` chooses: the first
// letter after any blanks, in either case; an empty or blank answer chooses the
// first button. 0 when the answer names no button of the box.
int BoxButtonFor(uint32_t flags, std::string_view answer);

// The name of a button of the box, e.g. "Retry"; empty for a button it lacks.
std::string BoxButtonName(uint32_t flags, int id);

}  // namespace sp
