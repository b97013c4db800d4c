// The wizard's pages as text: what a page shows (its titles and body, from the
// page model that the view last rendered) and the choices it offers, each
// given by one key, in place of its buttons, radio buttons and links; and the
// short texts that answer a key that does nothing. Captions are shown without
// their "&" marks; every text goes through DisplayText and is broken at blanks to
// the width of the screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/console/console_view.h"
#include "wizard/page_flow.h"

namespace sp {

struct PageChoice {
    char key;           // lower case
    PageAction action;  // what it stands for
    std::string label;
};

// The page as `view` holds it: a rule, the title and
// subtitle, a rule, then the page's body (the welcome text and links; the
// license and its two radio buttons; the notes; the folder caption, the folder
// and the note; once the run has finished, its status and the items that
// failed), broken to `width` columns. The license and notes are read as rich
// text (rtf_text.h).
std::string RenderPage(const ConsoleView& view, int width);

// The titles of the page alone (the progress page while the run is going).
std::string RenderTitles(const ConsoleView& view, int width);

// The two radio buttons of the license page, as the page shows them.
std::string RenderAgreement(const ConsoleView& view);

// The lines of the details log `log` that tell of an item that failed (they hold
// `failed`, the log's word for it, followed by a comma), without their line ends.
std::vector<std::string> FailedItems(std::string_view log, const std::string& failed);

// The choices of the page, in a fixed order: n Next, b Back, c Cancel (each only
// when the model shows and enables its button); on the license page a Agree and d Not
// agree; on the welcome page w and e for the links that are shown; on the
// progress page c for the Abort/Close button when it is shown and enabled, and d
// for the details when the log holds text. The folder page has no Browse: its
// prompt takes the folder.
std::vector<PageChoice> PageChoices(const ConsoleView& view);

// The key that an empty answer (Enter) gives: Next when it is offered, else the
// Close button of the finished progress page; nothing otherwise.
std::optional<char> DefaultChoice(const std::vector<PageChoice>& choices);

// The choices, e.g. "  n: Next >   b: < Back   c: Cancel", broken between two
// choices where the line would pass `width` columns; ends with a line end.
std::string ChoicesLine(const std::vector<PageChoice>& choices, int width);

// The prompt for a choice, with what Enter does: "Choice (Enter = Next >): ", or
// "Choice: " when Enter does nothing.
std::string ChoicePrompt(const std::vector<PageChoice>& choices);

// The choice that an answer gives: its first letter after blanks (either case),
// or the default for an empty answer; nothing when it names none.
std::optional<PageChoice> ChoiceFor(const std::vector<PageChoice>& choices,
                                    const std::string& answer);

// The line for an answer that names no choice: the keys that work, e.g.
// "Please type n, b or c, then Enter."
std::string ChoicesHint(const std::vector<PageChoice>& choices);

// The line for Next (or Enter) on the license page before the agreement: why
// nothing happens, and the key that agrees.
std::string AgreementHint(const ConsoleView& view);

// The folder that an answer on the folder page names: blanks around it dropped;
// "~" and "~/..." in `home`; a relative path made absolute in `current_folder`;
// "." and ".." parts and doubled or trailing "/" taken out. REQUIRES: `answer`
// holds more than blanks; `current_folder` is absolute.
std::string FolderFromAnswer(std::string_view answer, const std::string& home,
                             const std::string& current_folder);

}  // namespace sp
