/*
 * Turns the view's page model and content into terminal text, and into the list of key choices
 * that answers are read against. RenderPage picks a body for the page and puts the titles before
 * it; nearly every text goes through Block, which decodes the text, trims trailing blanks and
 * wraps it to the width. PageChoices builds the choices in a fixed order (Next, Back, Cancel, then
 * keys of the page), and DefaultChoice, ChoicePrompt and ChoiceFor all derive what Enter means
 * from that list. FolderFromAnswer turns a typed folder into an absolute path, resolving . and ..
 * by text alone.
 */
#include "wizard/console/console_pages.h"

#include <algorithm>

#include "session/session.h"
#include "texts/lang.h"
#include "wizard/console/rtf_text.h"
#include "wizard/console/terminal_text.h"

namespace sp {

namespace {

constexpr int kMaxRule = 72;
// The finish page lists this many failed items; the details show them all.
constexpr size_t kMaxFailedShown = 10;

// The rule is at least 10 and at most kMaxRule characters whatever the width: a width of 200 gives
// 72, a width of 5 gives 10.
std::string Rule(char c, int width) {
    return std::string(static_cast<size_t>(std::clamp(width, 10, kMaxRule)), c) + "\n";
}

// A block of text for the page: decoded, without the blank lines at its end,
// broken to the width, ending with a line end; empty text gives nothing.
std::string Block(const std::string& text, int width) {
    std::string shown = DisplayText(text);
    // Spaces and tabs go along with line ends, so a text of only blanks renders as nothing and
    // adds no blank line.
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ' || shown.back() == '\t'))
        shown.pop_back();
    if (shown.empty()) return std::string();
    return WrapText(shown, width) + "\n";
}

// The built-in texts (those that `selfpatch build` gives a package that brings
// none) say what to click in the window; the terminal says which key. A text of
// the package's own is shown as it is.
std::string ForTheTerminal(std::string text) {
    static const struct {
        const char* window;
        const char* terminal;
    } kSentences[] = {
        {"Click Next to continue, or Cancel to quit.",
         "Press Enter to continue, or type c to quit."},
        {"Click Next to update the program in this folder.",
         "Press Enter to update the program in this folder."},
    };
    // Only the first occurrence of each sentence is replaced; a text that words it any other way
    // stays as it is.
    for (const auto& sentence : kSentences) {
        const size_t at = text.find(sentence.window);
        if (at != std::string::npos)
            text.replace(at, std::string(sentence.window).size(), sentence.terminal);
    }
    return text;
}

std::string RichBlock(const std::string& text, int width) {
    return Block(RtfToText(text), width);
}

std::string Caption(const std::string& caption) {
    return DisplayText(WithoutMnemonics(caption));
}

bool Offered(const ButtonState& button) {
    // Both flags are needed: a hidden or disabled button offers no choice.
    return button.shown && button.enabled;
}

std::string WelcomeBody(const ConsoleView& view, int width) {
    const PageContent& content = view.content();
    std::string body = Block(ForTheTerminal(view.model().body), width);
    std::string links;
    // "Web:" and "Email:" are fixed texts of the window, as are their labels.
    if (!content.web.empty()) links += Block("Web:   " + content.web, width);
    if (!content.email.empty()) links += Block("Email: " + content.email, width);
    if (!content.copyright.empty()) links += Block(content.copyright, width);
    if (!links.empty()) body += "\n" + links;
    return body;
}

std::string LicenseBody(const ConsoleView& view, int width) {
    std::string body = RichBlock(view.content().license, width);
    // The blank line follows the license only when the license has text; the agreement lines are
    // shown either way.
    if (!body.empty()) body += "\n";
    return body + RenderAgreement(view);
}

std::string FolderBody(const ConsoleView& view, int width) {
    std::string body = Block(ForTheTerminal(view.model().body), width);
    // The folder is indented by two spaces and not wrapped, so a long path stays on one line.
    body += "  " + DisplayText(view.model().folder) + "\n";
    body += Block(ForTheTerminal(view.content().folder_note), width);
    return body;
}

std::string FinishBody(const ConsoleView& view, int width) {
    std::string body = Block(view.model().status, width);
    // Failed items are found in the log by the LogFailed text, so the list follows whatever that
    // message holds in the loaded catalogue.
    const std::vector<std::string> failed = FailedItems(view.log(), Message(Msg::LogFailed));
    if (failed.empty()) return body;
    body += "\nItems that failed:\n";
    for (size_t i = 0; i < failed.size() && i < kMaxFailedShown; ++i)
        body += Block("  " + failed[i], width);
    // With 13 failed items, 10 lines are listed, then "... and 3 more".
    if (failed.size() > kMaxFailedShown)
        body += Block("  ... and " + std::to_string(failed.size() - kMaxFailedShown) +
                          " more: d shows the details.",
                      width);
    return body;
}

// "a", "a or b", "a, b or c".
std::string KeyList(const std::vector<char>& keys) {
    std::string list;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) list += i + 1 == keys.size() ? " or " : ", ";
        list += keys[i];
    }
    return list;
}

}  // namespace

std::string RenderTitles(const ConsoleView& view, int width) {
    std::string text = "\n" + Rule('=', width);
    text += Block(view.model().title, width);
    text += Block(view.model().subtitle, width);
    text += Rule('-', width);
    return text;
}

std::string RenderAgreement(const ConsoleView& view) {
    const bool agreed = view.model().agreed;
    // Exactly one line carries (*): the agree line when agreed, otherwise the not-agree line.
    return std::string(agreed ? "  (*) " : "  ( ) ") + Caption(view.content().agree) + "\n" +
           std::string(agreed ? "  ( ) " : "  (*) ") + Caption(view.content().not_agree) + "\n";
}

std::string RenderPage(const ConsoleView& view, int width) {
    std::string body;
    switch (view.model().page) {
        case PageWelcome:
            body = WelcomeBody(view, width);
            break;
        case PageLicense:
            body = LicenseBody(view, width);
            break;
        case PageReleaseNotes:
            body = RichBlock(view.content().notes, width);
            break;
        case PageSelectFolder:
            body = FolderBody(view, width);
            break;
        // Every page not named above gets the status and the failed items; the progress page is
        // among them.
        default:
            body = FinishBody(view, width);
            break;
    }
    return RenderTitles(view, width) + body;
}

std::vector<std::string> FailedItems(std::string_view log, const std::string& failed) {
    std::vector<std::string> items;
    // With an empty LogFailed text, no line is taken.
    if (failed.empty()) return items;
    // A line counts when it contains the failed text followed by a comma. CR and LF each end a
    // line, so a CR LF pair leaves an empty line between them, which matches nothing.
    const std::string mark = failed + ",";
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = log.size();
        const std::string_view line = log.substr(start, end - start);
        if (line.find(mark) != std::string_view::npos) items.emplace_back(line);
        // When the last line has no line end, end equals size and start passes it, which ends the
        // loop.
        start = end + 1;
    }
    return items;
}

std::vector<PageChoice> PageChoices(const ConsoleView& view) {
    const PageModel& model = view.model();
    const PageContent& content = view.content();
    std::vector<PageChoice> choices;
    auto add = [&](char key, PageAction action, const std::string& caption) {
        choices.push_back({key, action, Caption(caption)});
    };
    // ChoiceFor returns the first choice with a given key, so this order decides which choice wins
    // if two share a key; Next coming first also puts it first in ChoicesLine.
    if (Offered(model.next)) add('n', PageAction::kNext, content.next);
    if (Offered(model.back)) add('b', PageAction::kBack, content.back);
    if (Offered(model.cancel)) add('c', PageAction::kCancel, content.cancel);
    switch (model.page) {
        case PageWelcome:
            if (!content.web.empty())
                choices.push_back({'w', PageAction::kWebLink, DisplayText(content.web)});
            if (!content.email.empty())
                choices.push_back({'e', PageAction::kEmailLink, DisplayText(content.email)});
            break;
        case PageLicense:
            add('a', PageAction::kAgree, content.agree);
            add('d', PageAction::kNotAgree, content.not_agree);
            break;
        case PageProgress:
            // Cancel is hidden here: its key closes (or aborts) instead.
            if (Offered(model.abort)) add('c', PageAction::kAbortOrClose, model.abort_caption);
            // d opens the details only when the log has text; on the license page d means "do not
            // agree" instead.
            if (!view.log().empty()) add('d', PageAction::kDetails, content.details);
            break;
        default:
            break;
    }
    return choices;
}

// Enter means Next when it is offered, otherwise Abort/Close, otherwise nothing; ChoiceFor then
// rejects a blank answer.
std::optional<char> DefaultChoice(const std::vector<PageChoice>& choices) {
    for (const PageChoice& c : choices)
        if (c.action == PageAction::kNext) return c.key;
    for (const PageChoice& c : choices)
        if (c.action == PageAction::kAbortOrClose) return c.key;
    return std::nullopt;
}

std::string ChoicesLine(const std::vector<PageChoice>& choices, int width) {
    const size_t columns = static_cast<size_t>(std::max(width, 10));
    std::string text, line;
    for (const PageChoice& c : choices) {
        const std::string item = std::string(1, c.key) + ": " + c.label;
        const std::string gap = line.empty() ? "  " : "   ";
        // Widths are measured in displayed columns, not bytes. A line is broken only when it
        // already holds an item, so an item wider than the screen still gets a line of its own.
        // Each line starts with two spaces and items are three spaces apart.
        if (!line.empty() && TextColumns(line) + gap.size() + TextColumns(item) > columns) {
            text += line + "\n";
            line = "  " + item;
        } else {
            line += gap + item;
        }
    }
    // With no choices this is a single line end.
    return text + line + "\n";
}

std::string ChoicePrompt(const std::vector<PageChoice>& choices) {
    const std::optional<char> key = DefaultChoice(choices);
    if (!key) return "Choice: ";
    for (const PageChoice& c : choices)
        if (c.key == *key) return "Choice (Enter = " + c.label + "): ";
    return "Choice: ";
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
        // Only ASCII upper case is folded, so "N" and "n" both choose Next.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        key = c;
    }
    if (!key) return std::nullopt;
    for (const PageChoice& c : choices)
        if (c.key == *key) return c;
    return std::nullopt;
}

std::string ChoicesHint(const std::vector<PageChoice>& choices) {
    std::vector<char> keys;
    for (const PageChoice& c : choices)
        keys.push_back(c.key);
    // For the keys n, b and c this gives "Please type n, b or c, then Enter."
    return "Please type " + KeyList(keys) + ", then Enter.";
}

std::string AgreementHint(const ConsoleView& view) {
    return "Next is offered once you accept the agreement: type a (" +
           Caption(view.content().agree) + ").";
}

std::string FolderFromAnswer(std::string_view answer, const std::string& home,
                             const std::string& current_folder) {
    const size_t first = answer.find_first_not_of(" \t");
    const size_t last = answer.find_last_not_of(" \t");
    // The answer must hold a non-blank character (AnswerFolderPage checks this); first and last
    // then bound the trimmed text.
    std::string path(answer.substr(first, last - first + 1));
    // Only a lone ~ or a leading ~/ is expanded; ~name stays literal and is then taken as
    // relative.
    if (path == "~" || path.rfind("~/", 0) == 0) path = home + path.substr(1);
    // A relative path is joined to the current folder: "../lib" typed in /opt/app becomes
    // /opt/app/../lib, which the loop below resolves to /opt/lib.
    if (path.empty() || path[0] != '/') path = current_folder + "/" + path;

    std::vector<std::string> parts;
    size_t start = 0;
    // The <= takes the part after the last slash as well. Empty parts (from doubled or trailing
    // slashes) and "." are dropped, and ".." removes the previous part without looking at the
    // disk, so symbolic links are not followed and ".." at the root stays at the root.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string folder;
    for (const std::string& part : parts)
        folder += "/" + part;
    // A path that resolves to no parts, such as "/..", gives "/".
    return folder.empty() ? "/" : folder;
}

}  // namespace sp
