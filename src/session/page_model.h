// The wizard as data: what the window shows, computed by the page flow
// (wizard/page_flow.h) and by the run's reports, and rendered by each view (the
// Win32 window, the console, the tests' recorder) in its own way. Nothing of the
// wizard's state lives in a control: the page flow never reads a widget back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sp {

// The wizard's pages, in their order.
enum WizardPage : int {
    PageWelcome = 0,
    PageLicense = 1,
    PageReleaseNotes = 2,
    PageSelectFolder = 3,
    PageProgress = 4,
};
constexpr int kPageCount = 5;

// What start-up reads from the package for the pages, fixed for the whole run.
// Texts are 8-bit strings in the system's code page; a caption may carry "&"
// before its mnemonic letter.
struct PageContent {
    std::string caption;  // the window's caption
    // The welcome page's links and copyright line; empty: not shown.
    std::string web;
    std::string email;
    std::string copyright;
    std::string license;           // rich text, or empty
    std::string notes;             // rich text, or empty
    std::vector<uint8_t> picture;  // the header band's BMP file, or empty
    // The captions that never change.
    std::string back;
    std::string next;
    std::string cancel;
    std::string browse;
    std::string folder_note;
    std::string agree;
    std::string not_agree;
    std::string details;
};

// The controls that a person acts on, as the model names them.
enum class PageControl {
    kNone,
    kNext,
    kBack,
    kCancel,
    kAbortOrClose,
    kAgree,
    kNotAgree,
    kFolder,
    kBrowse,
    kDetails,
};

struct ButtonState {
    bool shown = false;
    bool enabled = false;
};

// The state of the window. The page flow computes the page's part (page,
// titles, body, buttons, default and focus) whenever a page is shown; agreed,
// folder and details are the person's choices; the run reports its titles,
// status, progress and whether Abort may be pressed.
struct PageModel {
    int page = PageProgress;  // a WizardPage
    // Counts the pages shown: a new value is an arrival on `page`, even on the
    // page that was shown before (the folder page again after a missing folder).
    int visit = 0;
    std::string title;
    std::string subtitle;
    // The welcome page's text; the folder page's caption; empty elsewhere.
    std::string body;
    bool agreed = false;  // the license's "I agree" is chosen
    std::string folder;   // the folder page's field
    ButtonState back;
    ButtonState next;
    // Next goes on as administrator: the folder needs rights that this user
    // lacks (the system's shield on the button).
    bool next_shield = false;
    ButtonState cancel;
    ButtonState abort;           // Abort during the run, Close once it has finished
    std::string abort_caption;   // which of the two
    bool details_shown = false;  // the progress page's log, in place of its button
    // What Enter chooses on the page: Next where it is enabled; the agreement
    // while Next waits for it; Close on the finished progress page; else none.
    PageControl default_control = PageControl::kNone;
    // The control that takes the keyboard focus on arrival; none: the view's own
    // choice.
    PageControl focus = PageControl::kNone;
    // The progress page.
    std::string status;
    int32_t progress_position = 0;
    int32_t progress_max = 100;
};

}  // namespace sp
