/*
 * Maps a kind of question to a fixed table of buttons, and builds everything else from that one
 * table: the prompt text, the hint for an answer that names no button, the button a typed answer
 * chooses, and a button's name. Every function starts with ButtonsOf. The first entry of each
 * table is therefore both the button that Enter chooses and the one the prompt names as the
 * default, so reordering a table changes the default everywhere at once.
 */
#include "wizard/console/box_prompt.h"

#include <iterator>

namespace sp {

namespace {

// The letter must be the lower-case first character of name, because BoxButtonFor matches on
// letter while the prompt and hint print name[0].
struct Button {
    char letter;  // lower case
    const char* name;
    Answer answer;
};

constexpr Button kAbortRetryIgnore[] = {{'a', "Abort", Answer::kAbort},
                                        {'r', "Retry", Answer::kRetry},
                                        {'i', "Ignore", Answer::kIgnore}};
constexpr Button kYesNo[] = {{'y', "Yes", Answer::kYes}, {'n', "No", Answer::kNo}};
constexpr Button kOk[] = {{'o', "OK", Answer::kOk}};

struct Buttons {
    const Button* begin;
    const Button* end;
};

// Any kind other than the two named ones gets the single OK button, so a table is never empty and
// buttons.begin->name is always valid for the callers.
Buttons ButtonsOf(Question question) {
    switch (question) {
        case Question::kAbortRetryIgnore:
            return {std::begin(kAbortRetryIgnore), std::end(kAbortRetryIgnore)};
        case Question::kYesNo:
            return {std::begin(kYesNo), std::end(kYesNo)};
        default:
            return {std::begin(kOk), std::end(kOk)};
    }
}

// Only ASCII A to Z are folded; any other byte passes through unchanged and then matches no
// button.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string BoxButtonsPrompt(Question question) {
    const Buttons buttons = ButtonsOf(question);
    std::string prompt;
    for (const Button* b = buttons.begin; b != buttons.end; ++b) {
        if (!prompt.empty()) prompt += ' ';
        prompt += '[';
        // For Yes/No this gives "[Y]es [N]o (Enter = Yes)": the first character goes in brackets
        // and name + 1 supplies the rest.
        prompt += b->name[0];
        prompt += ']';
        prompt += b->name + 1;
    }
    return prompt + " (Enter = " + buttons.begin->name + ")";
}

std::string BoxAnswerHint(Question question) {
    const Buttons buttons = ButtonsOf(question);
    std::string hint = "Please answer ";
    for (const Button* b = buttons.begin; b != buttons.end; ++b) {
        if (b != buttons.begin) hint += b + 1 == buttons.end ? " or " : ", ";
        hint += b->name[0];
    }
    return hint + ".";
}

std::optional<Answer> BoxButtonFor(Question question, std::string_view answer) {
    const Buttons buttons = ButtonsOf(question);
    size_t i = 0;
    while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t'))
        ++i;
    if (i == answer.size()) return buttons.begin->answer;
    // Only the first non-blank character counts, so "retry now" and "R" both choose Retry.
    const char letter = Lower(answer[i]);
    for (const Button* b = buttons.begin; b != buttons.end; ++b)
        if (b->letter == letter) return b->answer;
    return std::nullopt;
}

std::string BoxButtonName(Question question, Answer answer) {
    const Buttons buttons = ButtonsOf(question);
    for (const Button* b = buttons.begin; b != buttons.end; ++b)
        if (b->answer == answer) return b->name;
    return std::string();
}

}  // namespace sp
