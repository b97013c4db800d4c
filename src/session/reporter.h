// The reporter: what an update run tells the window, one way. The engine calls
// it as the run goes; it never asks the window for anything but the answer to
// a question. The window (view.h) implements it through ViewReporter; tests get
// the same through their recording view.
#pragma once

#include <cstdint>
#include <string>

namespace sp {

// What a question or notice asks of the person, and so which answers it
// offers (the first is the one that Enter gives):
enum class Question {
    kAbortRetryIgnore,  // a failure: Abort, Retry, Ignore
    kYesNo,             // a question: Yes, No
    kError,             // a failure that ends something: OK
    kWarning,           // something to correct before going on: OK
    kInformation,       // an outcome: OK
    kNotice,            // a plain notice, brought to the front: OK
};

// The answer given to a question.
enum class Answer { kOk, kAbort, kRetry, kIgnore, kYes, kNo };

// The answer that Enter (or nobody) gives: the question's first.
constexpr Answer FirstAnswer(Question question) {
    switch (question) {
        case Question::kAbortRetryIgnore:
            return Answer::kAbort;
        case Question::kYesNo:
            return Answer::kYes;
        default:
            return Answer::kOk;
    }
}

class Reporter {
  public:
    virtual ~Reporter() = default;

    // The status line of the progress page.
    virtual void ShowStatus(const std::string& text) = 0;
    // The title and the smaller line under it.
    virtual void ShowTitles(const std::string& title, const std::string& subtitle) = 0;
    // `position` items done out of `maximum`.
    virtual void ShowProgress(int32_t position, int32_t maximum) = 0;
    // A run's log begins: its look is set for the run (blue, 8.5 points).
    virtual void BeginLog() = 0;
    // `text` is appended at the end of the log (no line break added); one
    // waiting window message is let through.
    virtual void AppendLog(const std::string& text) = 0;
    // Whether the user may ask the run to stop now (not while it rolls back).
    virtual void AllowAbort(bool allowed) = 0;
    // A modal question or notice of the kind `question`; returns the answer.
    virtual Answer Ask(const std::string& text, Question question) = 0;
    // Lets every waiting window message through (clicks, repaints, keys).
    virtual void LetMessagesThrough() = 0;
};

}  // namespace sp
