/*
 * Checks how ReadKeyValue finds a value by key in Key = Value text, and how
 * ReadKeyValueWithLineBreaks also turns each backslash-n pair into CR LF. One parameterized test
 * runs every row of the lookup table and prints the row's label when it fails. The second test
 * loops over its own small table.
 */
#include "texts/key_value.h"

#include <gtest/gtest.h>

namespace sp {
namespace {

// One lookup: what labels the case in failure output, text is searched for key, and expected is
// the value returned (empty when nothing is found).
struct LookupCase {
    const char* what;
    std::string text;
    const char* key;
    std::string expected;
};

class ReadKeyValueTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ReadKeyValueTest, FindsTheValue) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(ReadKeyValue(c.text, c.key), c.expected) << c.what;
}

// The rows pin how matching works. The key is found anywhere and in any case, so "run" inside
// "Brunhilde" matches first, and the value starts after the next '=' even across lines
// ("example.org"). All blanks after '=' are skipped but a tab is kept, and only CR or the end of
// the text ends a value.
const LookupCase kLookups[] = {
    {"empty text", "", "run", ""},
    {"no blanks around =", "Run=app.exe\r\n", "run", "app.exe"},
    {"several blanks after = skipped, trailing blanks kept", "Run =   app.exe  \r\nX = 1\r\n",
     "run", "app.exe  "},
    {"tab after = stays", "Run =\tapp.exe\r\n", "run", "\tapp.exe"},
    {"nothing after = and its blank", "BackupPath = \r\nRun = x\r\n", "backuppath", ""},
    {"first of two lines wins", "Run = first\r\nRun = second\r\n", "run", "first"},
    {"key found inside an earlier value", "ProductName = Brunhilde\r\nWeb = example.org\r\n", "run",
     "example.org"},
    {"shorter key placed after the longer one",
     "TitleLicenseSmall = small\r\nTitleLicense = big\r\n", "titlelicense", "small"},
    {"LF-only lines run on", "A = one\nB = two\n", "a", "one\nB = two\n"},
    {"backslash n stays two characters", "Info = a\\nb\r\n", "info", "a\\nb"},
    {"doubled apostrophe stays doubled", "Msg = doesn''t\r\n", "msg", "doesn''t"},
    {"last line without line break", "Silent = 1", "silent", "1"},
    {"key that only ends the text", "A = 1\r\nsilent", "silent", ""},
    {"a UTF-8 byte order mark before the first key", "\xEF\xBB\xBFProductName = Zed\r\n",
     "productname", "Zed"},
    {"key in capitals", "PRODUCTNAME = Zed\r\n", "productname", "Zed"},
    {"key in mixed case keeps the value's case", "ProductName = MiXeD\r\n", "productname", "MiXeD"},
    {"key asked for in mixed case", "productname = Zed\r\n", "ProductName", "Zed"},
    {"key asked for in capitals, found inside a value", "A = xRUNx\r\nRun = y\r\n", "RUN", "y"},
    {"= searched across line breaks", "Run\r\n\r\n = late\r\n", "run", "late"},
    {"no = after the key", "Run app.exe\r\n", "run", ""},
    {"key missing", "A = 1\r\n", "run", ""},
    {"value ends at the end of the text after blanks", "Run =   ", "run", ""},
    {"value ends at a CR alone", "Run = a\rb", "run", "a"},
    {"non-ASCII letters are not lowered", "\xC4Run = x\r\n", "run", "x"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadKeyValueTest, ::testing::ValuesIn(kLookups));

// "a\\\\nb" holds a, two backslashes, n, b. The second backslash and the n still become CR LF,
// which leaves one backslash. A lone backslash at the end stays as it is.
TEST(ReadKeyValueWithLineBreaks, TurnsBackslashNIntoCrLf) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"M = a\\nb\r\n", "a\r\nb"},        {"M = \\n\\n\r\n", "\r\n\r\n"},
        {"M = a\\\\nb\r\n", "a\\\r\nb"},    {"M = trailing\\\r\n", "trailing\\"},
        {"M = no breaks\r\n", "no breaks"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadKeyValueWithLineBreaks(c.text, "m"), c.expected) << c.text;
}

}  // namespace
}  // namespace sp
