// The buttons of a message box on the terminal: the prompt that lists them and
// the button that a typed answer chooses. The button set comes from the kind of
// question: Abort/Retry/Ignore, Yes/No, or OK (for every kind of notice).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/reporter.h"

namespace sp {

// The prompt of the box: its buttons with their letters and the button that
// Enter chooses, e.g. "[A]bort [R]etry [I]gnore (Enter = Abort)".
std::string BoxButtonsPrompt(Question question);

// What to type, for an answer that names no button, e.g. "Please answer A, R or I."
std::string BoxAnswerHint(Question question);

// The button that `answer` chooses: the first letter after any blanks, in either
// case; an empty or blank answer chooses the first button. Nothing when the
// answer names no button of the box.
std::optional<Answer> BoxButtonFor(Question question, std::string_view answer);

// The name of a button of the box, e.g. "Retry"; empty for a button it lacks.
std::string BoxButtonName(Question question, Answer answer);

}  // namespace sp
