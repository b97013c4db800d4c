#include "wizard/console/box_prompt.h"

#include <iterator>

#include "session/view.h"

namespace sp {

namespace {

struct Button {
    char letter;  // lower case
    const char* name;
    int id;
};

constexpr Button kAbortRetryIgnore[] = {
    {'a', "Abort", kIdAbort}, {'r', "Retry", kIdRetry}, {'i', "Ignore", kIdIgnore}};
constexpr Button kYesNo[] = {{'y', "Yes", kIdYes}, {'n', "No", kIdNo}};
constexpr Button kOk[] = {{'o', "OK", kIdOk}};

struct Buttons {
    const Button* begin;
    const Button* end;
};

Buttons ButtonsOf(uint32_t flags) {
    switch (flags & kMbTypeMask) {
        case kMbAbortRetryIgnore:
            return {std::begin(kAbortRetryIgnore), std::end(kAbortRetryIgnore)};
        case kMbYesNo:
            return {std::begin(kYesNo), std::end(kYesNo)};
        default:
            return {std::begin(kOk), std::end(kOk)};
    }
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string BoxButtonsPrompt(uint32_t flags) {
    const Buttons buttons = ButtonsOf(flags);
    std::string prompt;
    for (const Button* b = buttons.begin; b != buttons.end; ++b) {
        if (!prompt.empty()) prompt += ' ';
        prompt += '[';
        prompt += b->name[0];
        prompt += ']';
        prompt += b->name + 1;
    }
    return prompt + " (Enter = " + buttons.begin->name + ")";
}

std::string BoxAnswerHint(uint32_t flags) {
    const Buttons buttons = ButtonsOf(flags);
    std::string hint = "Please answer ";
    for (const Button* b = buttons.begin; b != buttons.end; ++b) {
        if (b != buttons.begin) hint += b + 1 == buttons.end ? " or " : ", ";
        hint += b->name[0];
    }
    return hint + ".";
}

int BoxButtonFor(uint32_t flags, std::string_view answer) {
    const Buttons buttons = ButtonsOf(flags);
    size_t i = 0;
    while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t'))
        ++i;
    if (i == answer.size()) return buttons.begin->id;
    const char letter = Lower(answer[i]);
    for (const Button* b = buttons.begin; b != buttons.end; ++b)
        if (b->letter == letter) return b->id;
    return 0;
}

std::string BoxButtonName(uint32_t flags, int id) {
    const Buttons buttons = ButtonsOf(flags);
    for (const Button* b = buttons.begin; b != buttons.end; ++b)
        if (b->id == id) return b->name;
    return std::string();
}

}  // namespace sp
