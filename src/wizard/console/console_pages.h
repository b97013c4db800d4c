// The wizard's pages as text: what a page shows (its titles and body, from the
// state that the page flow left in the view) and the choices it offers, each
// given by one key, in place of its buttons, radio buttons and links. Captions
// are shown without their "&" marks; every text goes through DisplayText.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wizard/console/console_view.h"

namespace sp {

// What a choice does: the click it stands for.
enum class PageAction {
    kNext,
    kBack,
    kCancel,
    kAgree,
    kNotAgree,
    kWebLink,
    kEmailLink,
    kBrowse,
    kAbortOrClose,
};

struct PageChoice {
    char key;  // lower case
    PageAction action;
    std::string label;
};

// The page `page` (a WizardPage) as `view` holds it: a rule, the title and
// subtitle, a rule, then the page's body (the welcome text and links; the
// license and its two radio buttons; the notes; the folder caption and note;
// the status once the run has finished), broken to `width` columns. The license
// and notes are read as rich text (rtf_text.h).
std::string RenderPage(const ConsoleView& view, int page, int width);

// The titles of the page alone (the progress page while the run is going).
std::string RenderTitles(const ConsoleView& view, int width);

// The choices of the page, in a fixed order: n Next, b Back, c Cancel (each only
// when its button is shown and enabled); on the license page a Agree and d Not
// agree; on the welcome page w and e for the links that are shown; on the folder
// page r Browse; on the progress page c for the Abort/Close button when it is
// shown and enabled.
std::vector<PageChoice> PageChoices(const ConsoleView& view, int page);

// The key that an empty answer (Enter) gives: Next when it is offered, else the
// Close button of the finished progress page; nothing otherwise.
std::optional<char> DefaultChoice(const std::vector<PageChoice>& choices);

// One line listing the choices, e.g. "  n: Next >   b: < Back   c: Cancel".
std::string ChoicesLine(const std::vector<PageChoice>& choices);

// The choice that an answer gives: its first letter after blanks (either case),
// or the default for an empty answer; nothing when it names none.
std::optional<PageChoice> ChoiceFor(const std::vector<PageChoice>& choices,
                                    const std::string& answer);

}  // namespace sp
