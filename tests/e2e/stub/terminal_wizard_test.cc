// The wizard on a terminal as people meet it: the real Linux installer on a
// pseudo-terminal, one row for each thing a person types or sees, at the widths
// people use (80 and 40 columns); and the installer's own arguments.
#include <sys/wait.h>

#include <functional>
#include <regex>

#include "stub_fixture.h"

namespace sp::stub_e2e {
namespace {

// A license of 10 paragraphs of 8 "words" each (w00 ... w79).
std::string LongLicense() {
    // Opens an RTF document with a single font table; the words follow as plain text, and each
    // paragraph ends in \par.
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}";
    for (int paragraph = 0; paragraph < 10; ++paragraph) {
        for (int word = 0; word < 8; ++word) {
            const int n = paragraph * 8 + word;
            // Word numbers are padded to two digits: paragraph 1, word 2 gives n = 10 and
            // "word10", while paragraph 0, word 3 gives "word03". Only the first word of a
            // paragraph has no leading space, so every word is six characters, as the pattern in
            // CheckLicenseLines expects.
            rtf += std::string(word ? " " : "") + "word" + (n < 10 ? "0" : "") + std::to_string(n);
        }
        rtf += "\\par ";
    }
    // Closes the document's outer group after 80 words in all.
    return rtf + "}";
}

// The lines of the screen that hold the license's words. Each is checked to be
// within `width` columns and made of whole words only; the words seen so far
// are counted.
int CheckLicenseLines(const std::string& screen, size_t width) {
    // A line passes only if it is whole words joined by single spaces, with nothing before or
    // after, so a word cut across two lines fails.
    static const std::regex kWholeWords("^word\\d\\d( word\\d\\d)*$");
    std::string text = screen;
    // The pager's prompt is erased on the terminal; in the transcript it stays.
    const std::string more = "-- More: Space/Enter, q: skip --";
    // Every copy of the prompt is removed, so a line where the prompt sat beside words can still
    // match the whole-word pattern.
    for (size_t at; (at = text.find(more)) != std::string::npos;)
        text.erase(at, more.size());
    int words = 0;
    size_t start = 0;
    while (start < text.size()) {
        // A last line with no '\n' runs to the end of the text; start then moves past the end and
        // the loop stops.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Lines with no word, such as choices, frames or blank lines, are neither checked nor
        // counted.
        if (line.find("word") == std::string::npos) continue;
        // Width is counted in bytes, which equals columns here because the words and spaces are
        // ASCII.
        EXPECT_LE(line.size(), width) << line;
        EXPECT_TRUE(std::regex_match(line, kWholeWords)) << "a broken line: " << line;
        // Counts each "word" in the line, stepping 4 past every match.
        for (size_t at = 0; (at = line.find("word", at)) != std::string::npos; at += 4)
            ++words;
    }
    return words;
}

// One row of the terminal table: a label, the installer's settings, a fault, a terminal size, a
// script to play and the exit code to expect.
struct KeysCase {
    const char* what;
    // Extra settings lines, each ending in "\r\n", placed before FixedPath.
    std::string install;  // beyond product, versions, folder and log
    Fault fault;
    // Columns x rows, passed as --size, for example "40x12".
    std::string size;
    // Lines of "expect <regex>" and "send <text>" played against the installer, with "stop" and
    // "continue" for Ctrl-Z and fg.
    std::string script;
    int code;
    std::function<void()> check;  // more checks, or empty
};

TEST_F(StubTest, WizardKeysOnATerminal) {
    // HOME is the test folder, so "~/nope" at the folder prompt becomes dir_.File("nope").
    environment_ = "HOME=\"" + dir_.path().string() + "\"";
    // A plain file, typed at the folder prompt to draw the "it is a file, not a folder" reason.
    const std::string a_file = dir_.Write("a-file", "not a folder\n");
    // Relative to the current directory; the row then expects the log to show the absolute app_.
    const std::string relative_app = fs::relative(app_, fs::current_path()).string();
    // kClose answers the last page with Enter. kYes answers a yes/no question with y, which after
    // c ends the first row with code 1.
    const std::string kClose = "expect Choice \\(Enter = Close\\): \nsend \\n\n";
    const std::string kYes = "expect \\[Y\\]es \\[N\\]o.*: \nsend y\\n\n";
    const KeysCase cases[] = {
        {"an unknown key names the keys that work",
         "ShowWelcome = 1\r\n",
         Fault::kNone,
         "80x24",
         "expect Choice \\(Enter = Next >\\): \nsend x\\n\n"
         "expect Please type n or c, then Enter\\.\nexpect Choice \\(Enter = Next >\\): \n"
         "send c\\n\n" +
             kYes,
         1,
         {}},
        {"Next before the agreement says why",
         "ShowLicense = 1\r\n",
         Fault::kNone,
         "80x24",
         "expect Choice: \nsend n\\n\n"
         "expect Next is offered once you accept the agreement: type a \\(I agree\\)\\.\n"
         "expect Choice: \nsend \\n\nexpect Next is offered once\nexpect Choice: \nsend a\\n\n"
         "expect \\(\\*\\) I agree\nexpect Choice \\(Enter = Next >\\): \nsend \\n\n" +
             kClose,
         0,
         {}},
        {"a long license at 40 columns: paged, broken between words, q skips to the choice",
         "ShowLicense = 1\r\n", Fault::kNone, "40x12",
         "expect word00\nexpect -- More: Space/Enter, q: skip --\nsend  \n"
         "expect -- More: Space/Enter, q: skip --\nsend q\n"
         "expect \\( \\) I agree\nexpect Choice: \nsend a\\n\n"
         "expect Choice \\(Enter = Next >\\): \nsend \\n\n" +
             kClose,
         0,
         [this] {
             // screen() is the transcript, where the pager prompt stays, which is why
             // CheckLicenseLines strips it.
             const int words = CheckLicenseLines(screen(), 40);
             EXPECT_GT(words, 16);  // more than the first screenful
             EXPECT_LT(words, 80);  // q left the rest out
         }},
        {"the folder prompt: ~ expanded, a wrong folder named with its reason, a relative one "
         "made absolute",
         "ShowSelectPath = 1\r\n", Fault::kNone, "100x24",
         "expect Please select folder \\(Enter = " + app_ +
             "\\): \nsend ~/nope\\n\n"
             "expect Folder \"" +
             dir_.File("nope") +
             "\" cannot be used: it does not exist\\.\n"
             "expect Please select folder \\(Enter = " +
             app_ + "\\): \nsend ~/a-file\\n\n" + "expect Folder \"" + a_file +
             "\" cannot be used: it is a file, not a folder\\.\n"
             "expect Please select folder .*: \nsend " +
             relative_app + "\\n\n" + kClose,
         0,
         [this] {
             // Shows that the relative folder typed was made into app_ itself.
             EXPECT_NE(Log().find("Target folder: " + app_ + "\r\n"), std::string::npos) << Log();
         }},
        {"arrow keys and Escape typed at the folder prompt are no part of the folder",
         "ShowSelectPath = 1\r\n",
         Fault::kNone,
         "100x24",
         "expect Please select folder .*: \nsend ~/nope\x1b[D\x1b[A\x1b\\n\n"
         "expect Folder \"" +
             dir_.File("nope") +
             "\" cannot be used: it does not exist\\.\n"
             "expect Please select folder .*: \nsend \\n\n" +
             kClose,
         0,
         {}},
        {"w says what it did, or gives the address to copy",
         "ShowWelcome = 1\r\nWeb = http://example.invalid/\r\n",
         Fault::kNone,
         "80x24",
         "expect Choice \\(Enter = Next >\\): \nsend w\\n\n"
         "expect (Opened http://example\\.invalid/ in the web browser\\.|No web browser could be "
         "started\\. The address is: http://example\\.invalid/)\n"
         "expect Choice \\(Enter = Next >\\): \nsend \\n\n" +
             kClose,
         0,
         {}},
        {"after a stop (Ctrl-Z) and fg the page is drawn again",
         "ShowWelcome = 1\r\n",
         Fault::kNone,
         "80x24",
         "expect Choice \\(Enter = Next >\\): \nstop\ncontinue\n"
         "expect Welcome to the Demo\nexpect Choice \\(Enter = Next >\\): \nsend \\n\n" +
             kClose,
         0,
         {}},
        {"the progress page keeps the key that aborts in sight",
         "",
         Fault::kNone,
         "40x12",
         "expect \\d+%.*a: Abort\n" + kClose,
         0,
         {}},
        {"the finish page lists the failed items and d pages through the log",
         "",
         Fault::kDamagedPatch,
         "40x12",
         "expect \\[A\\]bort \\[R\\]etry \\[I\\]gnore.*: \nsend i\\n\n"
         "expect Items that failed:\nexpect Updating b\\.txt\\.\\.\\. FAILED, THE\n"
         "expect c: Close   d: Details\nexpect Choice \\(Enter = Close\\): \nsend d\\n\n"
         "expect Demo update from version 1\\.0\n"
         "expect -- More: Space/Enter, q: skip --\nsend q\n" +
             kClose,
         2,
         {}},
        {"standard output and error redirected: the wizard is still on the terminal",
         "ShowWelcome = 1\r\n", Fault::kNone, "80x24",
         "expect Welcome to the Demo\nexpect Choice \\(Enter = Next >\\): \nsend \\n\n" + kClose, 0,
         [this] {
             // The options send the installer's standard output and error to the files "out" and
             // "err"; both empty means every page went to the terminal.
             EXPECT_EQ(out(), "");
             EXPECT_EQ(err(), "");
         }},
    };
    for (const KeysCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the old version, whatever the row before it left in the folder.
        fs::remove_all(app_);
        Install(TwoFilesOld());
        std::vector<ZipEntry> entries = TwoFilesEntries(
            "ProductName = Demo\r\nOldVersion = 1.0\r\nNewVersion = 2.0\r\nWriteLog = 1\r\n" +
                c.install + "FixedPath = " + app_ + "\r\n",
            c.fault);
        // Every installer carries the long license, but only rows that set ShowLicense show it.
        entries.push_back({"license.rtf", LongLicense()});
        const std::string options = "--size " + c.size + " --stdout \"" + dir_.File("out") +
                                    "\" --stderr \"" + dir_.File("err") + "\"";
        // The screen transcript is printed when the exit code differs.
        EXPECT_EQ(RunOnTerminal(Installer(entries), c.script, options), c.code) << screen();
        // An empty std::function tests false, so rows without extra checks skip this.
        if (c.check) c.check();
    }
}

// "--help" and "--version" answer and end; other arguments change nothing.
TEST_F(StubTest, ArgumentsOfTheInstaller) {
    fs::remove_all(app_);
    Install(TwoFilesOld());
    // Silent = 2 lets the update run with no wizard and stdin at /dev/null.
    const std::string installer = Installer(TwoFilesEntries(
        "ProductName = Demo\r\nOldVersion = 1.0\r\nNewVersion = 2.0\r\nSilent = 2\r\n"
        "FixedPath = " +
        app_ + "\r\n"));
    auto run = [&](const std::string& arguments) {
        // setsid -w runs the installer in a new session with no controlling terminal and waits for
        // it, so the run cannot reach the test's terminal.
        const std::string command = "setsid -w \"" + installer + "\" " + arguments +
                                    " </dev/null >\"" + dir_.File("out") + "\" 2>\"" +
                                    dir_.File("err") + "\"";
        const int status = std::system(command.c_str());
        // The exit code, or -1 when the installer did not exit normally, for example when it was
        // killed by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("--help"), 0);
    // rfind(..., 0) == 0 holds only when the output starts with "Usage: ".
    EXPECT_EQ(out().rfind("Usage: ", 0), 0u) << out();
    EXPECT_NE(out().find("Exit codes: 0 installed; 1 not installed"), std::string::npos);
    EXPECT_EQ(run("--version"), 0);
    EXPECT_TRUE(std::regex_match(out(), std::regex("selfpatch-stub \\d+\\.\\d+\\.\\d+\n")))
        << out();
    // Neither --help nor --version changed the installed files.
    EXPECT_EQ(Installed(), TwoFilesOld());  // neither ran the update

    // Unknown arguments such as --quiet and a stray folder still let the update run to the end.
    EXPECT_EQ(run("--quiet /tmp"), 0) << err();
    EXPECT_EQ(Installed(), TwoFilesNew());
    EXPECT_EQ(err(), "");
}

}  // namespace
}  // namespace sp::stub_e2e
