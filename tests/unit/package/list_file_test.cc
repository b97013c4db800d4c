/*
 * Checks the list-file helpers on their own. SplitListLines cuts a list's text into items,
 * SortList and CompareListItems order them, and ToNativeSeparators rewrites "\" into this system's
 * separator once the order is fixed.
 */
#include "package/list_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace sp {
namespace {

using ::testing::ElementsAreArray;

// Only "\r\n" or a lone "\r" ends an item, so "a\nb\r\n" stays the one item "a\nb". A final
// terminator adds no empty item, yet "\r\n" alone gives one. "a\r\r\nb" gives "a", "", "b": the
// lone "\r" ends "a", then "\r\n" ends an empty item. Blanks, tabs and NUL bytes stay in the
// items.
TEST(ListFileTest, SplitsLinesAtCrLfAndLoneCr) {
    struct Case {
        std::string text;
        StringList items;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\nb\r\n", {"a\nb"}},
        {"\n", {"\n"}},
        {" padded \t\r\n", {" padded \t"}},
        {std::string("nul\0byte", 8), {std::string("nul\0byte", 8)}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(SplitListLines(c.text), ElementsAreArray(c.items)) << "text: " << c.text;
    }
}

// ASCII letters are lowered before bytes are compared as unsigned values, so a prefix comes first
// ("ab" before "abc"). Bytes above 0x7F sort after "z". Items equal without regard to case keep
// their input order, so the sort has to be stable.
TEST(ListFileTest, SortsAsciiCaseInsensitivelyByUnsignedBytesPrefixFirst) {
    struct Case {
        StringList in;
        StringList sorted;
    } cases[] = {
        {{"b.txt", "A.txt", "a.dat"}, {"a.dat", "A.txt", "b.txt"}},
        {{"Data", "Data\\Sub\\Deep", "Data\\Sub"}, {"Data", "Data\\Sub", "Data\\Sub\\Deep"}},
        // "_" (0x5F) sorts before letters once they are lowered.
        {{"Zeta", "_x", "alpha"}, {"_x", "alpha", "Zeta"}},
        // Bytes above 0x7F are unsigned and are not folded.
        {{"\xE9t\xE9", "zz", "\xC9T\xC9"}, {"zz", "\xC9T\xC9", "\xE9t\xE9"}},
        {{"abc", "ab", "", "a"}, {"", "a", "ab", "abc"}},
        // Equal without regard to case: the package's order is kept.
        {{"File", "FILE", "file"}, {"File", "FILE", "file"}},
    };
    for (Case& c : cases) {
        SortList(&c.in);
        EXPECT_THAT(c.in, ElementsAreArray(c.sorted));
    }
    EXPECT_LT(CompareListItems("a", "B"), 0);
    EXPECT_GT(CompareListItems("b", "A"), 0);
    EXPECT_EQ(CompareListItems("MiXeD", "mixed"), 0);
}

// Every "\" becomes platform::kSeparator, a leading one too, and other text is left as it is.
TEST(ListFileTest, SeparatorsBecomeThisSystemsAfterSorting) {
    StringList list = {"Data\\Sub\\file.txt", "plain", "\\lead"};
    ToNativeSeparators(&list);
    const std::string s(1, platform::kSeparator);
    EXPECT_THAT(list, ElementsAreArray(
                          {"Data" + s + "Sub" + s + "file.txt", std::string("plain"), s + "lead"}));
}

}  // namespace
}  // namespace sp
