// The reporter: what an update run tells the window, one way. The engine calls
// it as the run goes; it never asks the window for anything but the answer to
// a question. The window (view.h) implements it through ViewReporter; tests get
// the same through their recording view.
#pragma once

#include <cstdint>
#include <string>

namespace sp {

// Win32 message box flags in use, and the button identifiers a box returns.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbAbortRetryIgnore = 0x2;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconExclamation = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr uint32_t kMbTaskModal = 0x2000;
constexpr uint32_t kMbSetForeground = 0x10000;
constexpr uint32_t kMbTypeMask = 0xF;

constexpr int kIdOk = 1;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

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
    // A modal question or notice with the kMb flags; returns the button's kId.
    virtual int Ask(const std::string& text, uint32_t flags) = 0;
    // Lets every waiting window message through (clicks, repaints, keys).
    virtual void LetMessagesThrough() = 0;
};

}  // namespace sp
