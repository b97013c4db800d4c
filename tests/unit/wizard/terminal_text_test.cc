/*
 * Table-driven checks of the console wizard's text helpers: DisplayText for showing text,
 * WithoutTerminalKeys for cleaning typed answers, WithoutMnemonics for button captions, WrapText
 * for line breaking, and the box prompt functions that turn a Question into a button line and
 * hint, and a typed answer into an Answer. Each row pairs an input with its expected output and is
 * streamed into the failure message, so a failing row names itself.
 */
#include "wizard/console/terminal_text.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>

#include "session/view.h"
#include "wizard/console/box_prompt.h"

namespace sp {
namespace {

// Text that fails as UTF-8 is read as Windows-1252, so the second row comes out the same as the
// first. Undefined bytes become the replacement character. CR LF and a lone CR both become LF. Tab
// is the only control kept. ESC, BEL, C1 controls (here in two-byte UTF-8 form) and DEL are
// removed while the bytes after them stay, so an escape sequence is shown as inert text.
TEST(DisplayText, DecodesAndKeepsTheTerminalSafe) {
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC", "café €"},
        {"anything else is Windows-1252", "caf\xE9 \x80 \x93q\x94", "café € “q”"},
        {"undefined Windows-1252 bytes", "a\x81z", "a\xEF\xBF\xBDz"},
        {"line ends", "a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"tabs stay", "a\tb", "a\tb"},
        {"escape sequences lose their escape", "a\x1b[2Jb\x07", "a[2Jb"},
        {"C1 controls dropped",
         "a\xC2\x9B"
         "31mb",
         "a31mb"},
        {"DEL dropped",
         "a\x7F"
         "b",
         "ab"},
        {"overlong UTF-8 is not UTF-8", "\xC0\xAF", "À¯"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayText(c.in), c.out) << c.what;
}

// What keys that do not type put into a line never becomes part of an answer
// (a folder name, say).
TEST(WithoutTerminalKeys, DropsEscapeSequencesAndControls) {
    // Unlike DisplayText, whole sequences go here. A CSI sequence goes up to its final byte, F1's
    // ESC O form goes with one more byte, and a lone ESC takes the next character with it. A
    // sequence cut short removes everything after it, so the fragment row gives an empty answer.
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"/opt/app", "/opt/app"},
        {"/opt/app\x1b[A", "/opt/app"},    // Up
        {"\x1b[D\x1b[C/opt", "/opt"},      // Left, Right
        {"/op\x1b[3~t", "/opt"},           // Delete
        {"/opt\x1bOP", "/opt"},            // F1
        {"\x1b/opt", "opt"},               // Escape takes the next character
        {"/opt\x1b", "/opt"},              // a lone Escape at the end
        {"/o\x01p\x7ft\tx", "/opt\tx"},    // Ctrl-A and DEL go, a tab stays
        {"\x1b[1;5", ""},                  // a sequence cut short
        {"na\xc3\xafve", "na\xc3\xafve"},  // UTF-8 stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutTerminalKeys(c.typed), c.kept) << c.typed;
}

// A doubled ampersand is a literal one. A single one marks the next letter and is removed, and a
// trailing single one is removed too.
TEST(WithoutMnemonics, DropsTheMarks) {
    EXPECT_EQ(WithoutMnemonics("&Next >"), "Next >");
    EXPECT_EQ(WithoutMnemonics("< &Back"), "< Back");
    EXPECT_EQ(WithoutMnemonics("Save && &Quit"), "Save & Quit");
    EXPECT_EQ(WithoutMnemonics("trailing&"), "trailing");
}

// Never inside a word: a word wider than the line keeps a line of its own.
TEST(WrapText, BreaksAtBlanksWithinTheWidth) {
    // Width counts characters, not bytes: five two-byte é with four blanks take 9 columns, and a
    // sixth would make 11. Tabs become spaces up to the next multiple of eight, so a, 7 blanks and
    // b take 9 columns. Blank runs at a break vanish, and trailing blanks are dropped.
    const struct {
        std::string in;
        int width;
        std::string out;
    } cases[] = {
        {"short line", 20, "short line"},
        {"one two three four five", 10, "one two\nthree four\nfive"},
        {"exactly ten\nsplit here please", 10, "exactly\nten\nsplit here\nplease"},
        {"averyveryverylongword end", 10, "averyveryverylongword\nend"},
        {"go to https://example.com/a/long/path now", 10,
         "go to\nhttps://example.com/a/long/path\nnow"},
        {"é é é é é é é é", 10, "é é é é é\né é é"},
        {"narrow", 3, "narrow"},
        {"two  blanks    between words", 10, "two\nblanks\nbetween\nwords"},
        {"   indented text that wraps", 14, "   indented\ntext that\nwraps"},
        {"   averyveryverylongword x", 10, "   averyveryverylongword\nx"},
        {"a\tb\tlast", 12, "a       b\nlast"},
        // The indentation counts on the first line only: the lines after it
        // start at a word and break at their own blanks.
        {"        xx      ine     wit", 10, "        xx\nine\nwit"},
        {"    one two three four", 10, "    one\ntwo three\nfour"},
        {"trailing blanks   ", 15, "trailing blanks"},
        {"Paragraph 1 of the license: lorem ipsum dolor sit amet, consectetur adipiscing "
         "elit.",
         40,
         "Paragraph 1 of the license: lorem ipsum\ndolor sit amet, consectetur adipiscing\n"
         "elit."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapText(c.in, c.width), c.out) << c.in;
}

// Nothing typed, or only blanks, picks the default named in the prompt. Otherwise the first
// non-blank letter decides, in either case ("nope" is No, " i" is Ignore). A letter that matches
// no button gives nullopt. BoxButtonName gives an empty string for an answer the question has no
// button for.
TEST(BoxPrompt, ButtonsAndAnswers) {
    const Question kFailure = Question::kAbortRetryIgnore;
    const Question kQuestion = Question::kYesNo;
    const Question kNotice = Question::kNotice;
    EXPECT_EQ(BoxButtonsPrompt(kFailure), "[A]bort [R]etry [I]gnore (Enter = Abort)");
    EXPECT_EQ(BoxButtonsPrompt(kQuestion), "[Y]es [N]o (Enter = Yes)");
    EXPECT_EQ(BoxButtonsPrompt(kNotice), "[O]K (Enter = OK)");
    EXPECT_EQ(BoxButtonsPrompt(Question::kInformation), "[O]K (Enter = OK)");
    EXPECT_EQ(BoxAnswerHint(kFailure), "Please answer A, R or I.");
    EXPECT_EQ(BoxAnswerHint(kQuestion), "Please answer Y or N.");

    const struct {
        Question question;
        const char* answer;
        std::optional<Answer> chosen;
    } cases[] = {
        {kFailure, "", Answer::kAbort},    {kFailure, "  ", Answer::kAbort},
        {kFailure, "r", Answer::kRetry},   {kFailure, "Retry", Answer::kRetry},
        {kFailure, " i", Answer::kIgnore}, {kFailure, "yes", std::nullopt},
        {kQuestion, "", Answer::kYes},     {kQuestion, "N", Answer::kNo},
        {kQuestion, "nope", Answer::kNo},  {kQuestion, "x", std::nullopt},
        {kNotice, "", Answer::kOk},        {kNotice, "ok", Answer::kOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BoxButtonFor(c.question, c.answer), c.chosen) << "'" << c.answer << "'";
    EXPECT_EQ(BoxButtonName(kFailure, Answer::kIgnore), "Ignore");
    EXPECT_EQ(BoxButtonName(kQuestion, Answer::kOk), "");
}

}  // namespace
}  // namespace sp
