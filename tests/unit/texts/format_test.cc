/*
 * Checks FormatText. It fills %s from the values in order, turns %% into %, copies other %
 * sequences as written and cuts the output at kMaxFormattedLength characters.
 */
#include "texts/format.h"

#include <gtest/gtest.h>

namespace sp {
namespace {

// A %s past the last value becomes empty, and a directive such as %5s is copied as written, not
// filled.
TEST(FormatText, FillsPlaceholdersInOrder) {
    const struct {
        const char* what;
        std::string format;
        std::string expected;
    } cases[] = {
        {"all three values", "%s %s to %s update", "Zed 1.0 to 2.0 update"},
        {"fewer placeholders than values", "%s %s update", "Zed 1.0 update"},
        {"more placeholders than values give nothing", "%s %s %s %s!", "Zed 1.0 2.0 !"},
        {"percent percent", "100%% of %s", "100% of Zed"},
        {"other directives copied", "%d %x %5s %s", "%d %x %5s Zed"},
        {"lone percent at the end", "50%", "50%"},
        {"no placeholders", "plain", "plain"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatText(c.format, {"Zed", "1.0", "2.0"}), c.expected) << c.what;
}

TEST(FormatText, ValuesAreNotFormattedAgain) {
    // Values go in verbatim, so %s and %% inside a value stay as written.
    EXPECT_EQ(FormatText("[%s] %s", {"%s%%", "x"}), "[%s%%] x");
}

TEST(FormatText, NoValuesAtAll) {
    EXPECT_EQ(FormatText("a%sb%%", {}), "ab%");
}

// The cut applies to the output. After x, the 5000-character value fills the rest, and y is lost.
// In the last check 1022 a's plus %% give 1023 characters, so it just fits.
TEST(FormatText, CutsAt1023Characters) {
    EXPECT_EQ(FormatText(std::string(2000, 'a'), {}).size(), kMaxFormattedLength);
    std::string out = FormatText("x%sy", {std::string(5000, 'v')});
    ASSERT_EQ(out.size(), kMaxFormattedLength);
    EXPECT_EQ(out.front(), 'x');
    EXPECT_EQ(out.back(), 'v');
    EXPECT_EQ(FormatText(std::string(1022, 'a') + "%%", {}), std::string(1022, 'a') + "%");
}

}  // namespace
}  // namespace sp
