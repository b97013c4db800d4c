// Writing Key = Value texts that the installer's reader reads back exactly.
#include "build/key_value_writer.h"

#include <gtest/gtest.h>

#include "texts/key_value.h"

namespace sp::vendor {
namespace {

// "titlelicense" matches at the start of "TitleLicenseSmall", so the shorter key's line has to
// come first for each key to read back its own value.
TEST(KeyValueWriterTest, ShorterKeyThatBeginsALongerOneComesFirst) {
    std::string text, error;
    ASSERT_TRUE(
        WriteKeyValueText({{"TitleLicenseSmall", "small"}, {"TitleLicense", "big"}}, &text, &error))
        << error;
    EXPECT_EQ(text, "TitleLicense = big\r\nTitleLicenseSmall = small\r\n");
    EXPECT_EQ(ReadKeyValue(text, "titlelicense"), "big");
    EXPECT_EQ(ReadKeyValue(text, "titlelicensesmall"), "small");
}

TEST(KeyValueWriterTest, KeepsTheGivenOrderWhereItIsFree) {
    std::string text, error;
    ASSERT_TRUE(WriteKeyValueText({{"ProductName", "Zed"}, {"OldVersion", "1"}, {"Run", "z.exe"}},
                                  &text, &error));
    // No value holds another key's name here, so the order given is kept.
    EXPECT_EQ(text, "ProductName = Zed\r\nOldVersion = 1\r\nRun = z.exe\r\n");
}

TEST(KeyValueWriterTest, AValueHoldingALaterKeysNameMovesThatKeyFirst) {
    // "Runner" holds "run": the Run line must come before ProductName's.
    std::string text, error;
    ASSERT_TRUE(
        WriteKeyValueText({{"ProductName", "Road Runner"}, {"Run", "rr.exe"}}, &text, &error))
        << error;
    // The reader takes the first match of "run" in any case. So the writer puts Run's line above
    // the line whose value "Road Runner" holds it.
    EXPECT_EQ(text, "Run = rr.exe\r\nProductName = Road Runner\r\n");
    EXPECT_EQ(ReadKeyValue(text, "run"), "rr.exe");
    EXPECT_EQ(ReadKeyValue(text, "productname"), "Road Runner");
}

TEST(KeyValueWriterTest, NoOrderWorksFailsNamingTheKeyAndTheValue) {
    std::string text, error;
    // "Runner" holds "run" and "productname.exe" holds "productname", so each line would have to
    // come before the other. No order works, and the error names the value and both keys.
    EXPECT_FALSE(
        WriteKeyValueText({{"ProductName", "Runner"}, {"Run", "productname.exe"}}, &text, &error));
    EXPECT_NE(error.find("Runner"), std::string::npos) << error;
    EXPECT_NE(error.find("ProductName"), std::string::npos) << error;
    EXPECT_NE(error.find("Run"), std::string::npos) << error;
}

TEST(KeyValueWriterTest, RefusesLineBreaksLeadingBlanksAndTwinKeys) {
    std::string text, error;
    // The reader ends a value at CR and reads on past a lone LF, so neither may be written into a
    // value.
    EXPECT_FALSE(WriteKeyValueText({{"Web", "a\nb"}}, &text, &error));
    EXPECT_NE(error.find("Web"), std::string::npos);
    EXPECT_FALSE(WriteKeyValueText({{"Web", "a\rb"}}, &text, &error));
    // The reader skips blanks after '=', so a value that starts with blanks would not read back as
    // given.
    EXPECT_FALSE(WriteKeyValueText({{"Web", "  spaced"}}, &text, &error));
    EXPECT_NE(error.find("skips blanks"), std::string::npos) << error;
    // Keys are looked up in any case, so Web and WEB are the same key and cannot both be written.
    EXPECT_FALSE(WriteKeyValueText({{"Web", "a"}, {"WEB", "b"}}, &text, &error));
    // A blank inside a key is refused.
    EXPECT_FALSE(WriteKeyValueText({{"Bad Key", "a"}}, &text, &error));
}

TEST(KeyValueWriterTest, TrailingBlanksAndEmptyValuesReadBack) {
    std::string text, error;
    ASSERT_TRUE(
        WriteKeyValueText({{"LogUpdatingFile", "Updating "}, {"BackupPath", ""}}, &text, &error));
    // Trailing blanks survive the round trip, and an empty value reads back as empty.
    EXPECT_EQ(ReadKeyValue(text, "logupdatingfile"), "Updating ");
    EXPECT_EQ(ReadKeyValue(text, "backuppath"), "");
}

TEST(KeyValueWriterTest, ParsesFilesAsVendorsWriteThem) {
    std::vector<KeyValue> pairs;
    std::string error;
    // Lines starting with ';' or '#' and empty lines are skipped. Blanks between '=' and the value
    // are dropped, while trailing ones stay, as in "Zed ".
    ASSERT_TRUE(ParseKeyValueFile(
        "; settings\r\nProductName = Zed \r\n\n# comment\nSilent=2\nRun =  a b\n", &pairs, &error))
        << error;
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].key, "ProductName");
    EXPECT_EQ(pairs[0].value, "Zed ");
    EXPECT_EQ(pairs[1].value, "2");
    EXPECT_EQ(pairs[2].value, "a b");
    // A file saved by Notepad starts with a UTF-8 byte order mark; one further
    // on is text of the value.
    pairs.clear();
    ASSERT_TRUE(ParseKeyValueFile("\xEF\xBB\xBFProductName = \xEF\xBB\xBFZ\r\n", &pairs, &error))
        << error;
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].key, "ProductName");
    EXPECT_EQ(pairs[0].value, "\xEF\xBB\xBFZ");
    // Only the first byte order mark is dropped; the second one is left in front of the key, and
    // the parse fails.
    EXPECT_FALSE(ParseKeyValueFile("\xEF\xBB\xBF\xEF\xBB\xBFWeb = a\n", &pairs, &error));
    EXPECT_FALSE(ParseKeyValueFile("no equals sign\n", &pairs, &error));
    // Errors name the line, counted from 1.
    EXPECT_NE(error.find("line 1"), std::string::npos);
    // A later line of the same key (any case) replaces the earlier value.
    pairs.clear();
    // Two lines for the same key give one pair, holding the later value.
    ASSERT_TRUE(ParseKeyValueFile("Web = a\nWEB = b\n", &pairs, &error));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].value, "b");
    KeyValue pair;
    // A command-line argument is a single Key=Value; without '=' it is refused.
    EXPECT_TRUE(ParseKeyValueArgument("Silent=1", &pair, &error));
    EXPECT_EQ(pair.key, "Silent");
    EXPECT_EQ(pair.value, "1");
    EXPECT_FALSE(ParseKeyValueArgument("Silent", &pair, &error));
}

}  // namespace
}  // namespace sp::vendor
