#include "wizard/console/console_pages.h"

#include <algorithm>

#include "session/session.h"
#include "wizard/console/rtf_text.h"
#include "wizard/console/terminal_text.h"

namespace sp {

namespace {

constexpr int kMaxRule = 72;

std::string Rule(char c, int width) {
    return std::string(static_cast<size_t>(std::clamp(width, 10, kMaxRule)), c) + "\n";
}

// A block of text for the page: decoded, without the blank lines at its end,
// broken to the width, ending with a line end; empty text gives nothing.
std::string Block(const std::string& text, int width) {
    std::string shown = DisplayText(text);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ' || shown.back() == '\t'))
        shown.pop_back();
    if (shown.empty()) return std::string();
    return WrapText(shown, width) + "\n";
}

std::string RichBlock(const std::string& text, int width) {
    return Block(RtfToText(text), width);
}

std::string Caption(const ConsoleView& view, Control control) {
    return DisplayText(WithoutMnemonics(view.Text(control)));
}

bool Offered(const ConsoleView& view, Control button) {
    return view.IsVisible(button) && view.IsEnabled(button);
}

std::string WelcomeBody(const ConsoleView& view, int width) {
    std::string body = Block(view.Text(Control::WelcomeText), width);
    std::string links;
    // "Web:" and "Email:" are fixed texts of the window, as are their labels.
    if (view.IsVisible(Control::WebLink))
        links += "Web:   " + DisplayText(view.Text(Control::WebLink)) + "\n";
    if (view.IsVisible(Control::EmailLink))
        links += "Email: " + DisplayText(view.Text(Control::EmailLink)) + "\n";
    if (view.IsVisible(Control::CopyrightLabel))
        links += Block(view.Text(Control::CopyrightLabel), width);
    if (!links.empty()) body += "\n" + links;
    return body;
}

std::string LicenseBody(const ConsoleView& view, int width) {
    std::string body = RichBlock(view.Text(Control::LicenseText), width);
    if (!body.empty()) body += "\n";
    for (Control radio : {Control::AgreeRadio, Control::NotAgreeRadio})
        body +=
            std::string(view.IsChecked(radio) ? "  (*) " : "  ( ) ") + Caption(view, radio) + "\n";
    return body;
}

std::string FolderBody(const ConsoleView& view, int width) {
    std::string body = Block(view.Text(Control::FolderCaption), width);
    body += "  " + DisplayText(view.Text(Control::FolderEdit)) + "\n";
    body += Block(view.Text(Control::FolderNote), width);
    return body;
}

}  // namespace

std::string RenderTitles(const ConsoleView& view, int width) {
    std::string text = "\n" + Rule('=', width);
    text += Block(view.Text(Control::TitleLabel), width);
    text += Block(view.Text(Control::SubtitleLabel), width);
    text += Rule('-', width);
    return text;
}

std::string RenderPage(const ConsoleView& view, int page, int width) {
    std::string body;
    switch (page) {
        case PageWelcome:
            body = WelcomeBody(view, width);
            break;
        case PageLicense:
            body = LicenseBody(view, width);
            break;
        case PageReleaseNotes:
            body = RichBlock(view.Text(Control::NotesText), width);
            break;
        case PageSelectFolder:
            body = FolderBody(view, width);
            break;
        default:
            body = Block(view.Text(Control::StatusLabel), width);
            break;
    }
    return RenderTitles(view, width) + body;
}

std::vector<PageChoice> PageChoices(const ConsoleView& view, int page) {
    std::vector<PageChoice> choices;
    auto add = [&](char key, PageAction action, Control control) {
        choices.push_back({key, action, Caption(view, control)});
    };
    if (Offered(view, Control::NextButton)) add('n', PageAction::kNext, Control::NextButton);
    if (Offered(view, Control::BackButton)) add('b', PageAction::kBack, Control::BackButton);
    if (Offered(view, Control::CancelButton)) add('c', PageAction::kCancel, Control::CancelButton);
    switch (page) {
        case PageWelcome:
            if (view.IsVisible(Control::WebLink))
                choices.push_back(
                    {'w', PageAction::kWebLink, DisplayText(view.Text(Control::WebLink))});
            if (view.IsVisible(Control::EmailLink))
                choices.push_back(
                    {'e', PageAction::kEmailLink, DisplayText(view.Text(Control::EmailLink))});
            break;
        case PageLicense:
            add('a', PageAction::kAgree, Control::AgreeRadio);
            add('d', PageAction::kNotAgree, Control::NotAgreeRadio);
            break;
        case PageSelectFolder:
            if (Offered(view, Control::BrowseButton))
                add('r', PageAction::kBrowse, Control::BrowseButton);
            break;
        case PageProgress:
            // Cancel is hidden here: its key closes (or aborts) instead.
            if (Offered(view, Control::AbortButton))
                add('c', PageAction::kAbortOrClose, Control::AbortButton);
            break;
        default:
            break;
    }
    return choices;
}

std::optional<char> DefaultChoice(const std::vector<PageChoice>& choices) {
    for (const PageChoice& c : choices)
        if (c.action == PageAction::kNext) return c.key;
    for (const PageChoice& c : choices)
        if (c.action == PageAction::kAbortOrClose) return c.key;
    return std::nullopt;
}

std::string ChoicesLine(const std::vector<PageChoice>& choices) {
    std::string line;
    for (const PageChoice& c : choices) {
        line += line.empty() ? "  " : "   ";
        line += c.key;
        line += ": " + c.label;
    }
    return line;
}

std::optional<PageChoice> ChoiceFor(const std::vector<PageChoice>& choices,
                                    const std::string& answer) {
    size_t i = 0;
    while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t'))
        ++i;
    std::optional<char> key;
    if (i == answer.size()) {
        key = DefaultChoice(choices);
    } else {
        char c = answer[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        key = c;
    }
    if (!key) return std::nullopt;
    for (const PageChoice& c : choices)
        if (c.key == *key) return c;
    return std::nullopt;
}

}  // namespace sp
