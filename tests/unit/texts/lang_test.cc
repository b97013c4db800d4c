/*
 * Exercises the message catalogue: the fixed list of message keys, loading a Key = Value text into
 * a MessageCatalogue, and the process-wide catalogue read through Message. Loading fills each
 * message from the text and turns backslash-n into CR LF. It takes built-in texts for optional
 * messages the text leaves out or leaves empty, and composes nine error descriptions from two keys
 * each. FormatText then fills the %s placeholders.
 */
#include "texts/lang.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "texts/format.h"

namespace sp {
namespace {

// Loads text into a fresh catalogue; a false return from LoadMessages fails the calling test
// without stopping it.
MessageCatalogue Load(const std::string& text) {
    MessageCatalogue catalogue;
    EXPECT_TRUE(LoadMessages(text, &catalogue));
    return catalogue;
}

TEST(MessageCatalogue, KeysAreTheHundredAndThreeInLoadingOrderThenTheOptionalOnes) {
    EXPECT_STREQ(MessageKey(Msg::PatchCorrupt), "PatchCorrupt");
    EXPECT_STREQ(MessageKey(Msg::MsgExitPromt), "MsgExitPromt");
    EXPECT_STREQ(MessageKey(Msg::ErrOffendingFile), "ErrOffendingFile");
    // Keys below index 103 are the ones packages always give; everything from 103 up to
    // kMessageCount is optional.
    EXPECT_EQ(static_cast<int>(kFirstOptionalMessage), 103);
    std::set<std::string> distinct;
    for (int i = 0; i < kMessageCount; ++i)
        distinct.insert(MessageKey(static_cast<Msg>(i)));
    // A key string used twice would leave the set smaller than kMessageCount.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kMessageCount));
}

TEST(LoadMessages, OptionalMessagesAreBuiltInUnlessThePackageGivesThem) {
    MessageCatalogue m = Load("LogAlreadyRunning = Schon am Laufen.\r\nLogRecoveryDone =\r\n");
    EXPECT_EQ(m[Msg::LogAlreadyRunning], "Schon am Laufen.");
    // An empty value counts as missing, so the built-in text is used.
    EXPECT_EQ(m[Msg::LogRecoveryDone], "The interrupted update was undone.");
    EXPECT_EQ(m[Msg::MsgAlreadyRunning], BuiltInMessage(Msg::MsgAlreadyRunning));
    for (int i = static_cast<int>(kFirstOptionalMessage); i < kMessageCount; ++i)
        EXPECT_STRNE(BuiltInMessage(static_cast<Msg>(i)), "") << MessageKey(static_cast<Msg>(i));
    // The 103 texts of packages made for the original program have no default.
    EXPECT_EQ(m[Msg::LogFailed], "");
    EXPECT_STREQ(BuiltInMessage(Msg::LogFailed), "");
}

TEST(LoadMessages, ComposesTheNineDescriptions) {
    MessageCatalogue m = Load(
        "ErrOldFileBad = THE FILE FAILED THE CHECK\r\n"
        "ErrDescOldFileBad = Make sure it is the right version.\r\n"
        "ErrCannotDelete = short\r\n"
        "ErrDescCannotDelete = Cannot delete.\r\n");
    // The composed text is ErrOldFileBad's text, then CR LF, then ErrDescOldFileBad's own text.
    EXPECT_EQ(m[Msg::ErrDescOldFileBad],
              "THE FILE FAILED THE CHECK\r\nMake sure it is the right version.");
    // ErrDescCannotDelete is not composed, so "short" is not put in front of it.
    EXPECT_EQ(m[Msg::ErrDescCannotDelete], "Cannot delete.");
    // Both keys missing: the line break alone.
    EXPECT_EQ(m[Msg::ErrNewFileOpen], "");
    EXPECT_EQ(m[Msg::ErrDescNewFileOpen], "\r\n");
    // OldFileBad and NewFileOpen above plus these seven make the nine composed descriptions.
    for (Msg d : {Msg::ErrDescCorruptPatch, Msg::ErrDescOldFileNotExist, Msg::ErrDescOldFileOpen,
                  Msg::ErrDescOldFileRead, Msg::ErrDescNewFileWrite, Msg::ErrDescKeyFileBad,
                  Msg::ErrDescKeyFileNotExist})
        EXPECT_EQ(m[d], "\r\n") << MessageKey(d);
}

TEST(LoadMessages, ConvertsLineBreaksOnlyInMessages) {
    MessageCatalogue m = Load("LogTargetFolder = Target folder: %s\\n\\n\r\n");
    EXPECT_EQ(m[Msg::LogTargetFolder], "Target folder: %s\r\n\r\n");
    EXPECT_EQ(FormatText(m[Msg::LogTargetFolder], {"C:\\App"}), "Target folder: C:\\App\r\n\r\n");
}

TEST(LoadMessages, KeysMatchInAnyLetterCase) {
    for (const char* text :
         {"CaptionNext = Next >\r\n", "captionnext = Next >\r\n", "CAPTIONNEXT = Next >\r\n"})
        EXPECT_EQ(Load(text)[Msg::CaptionNext], "Next >") << text;
}

TEST(LoadMessages, KeepsTextsAsWritten) {
    MessageCatalogue m = Load(
        "PathNotExist = Folder \"%s\" doesn''t exist.\\n\\nUpdate cannot be installed!\r\n"
        "StatusFinished = 100% done\r\n"
        "WindowTitle = %s %s update\r\n");
    EXPECT_EQ(FormatText(m[Msg::PathNotExist], {"C:\\X"}),
              "Folder \"C:\\X\" doesn''t exist.\r\n\r\nUpdate cannot be installed!");
    // A % with no s after it stays as written.
    EXPECT_EQ(m[Msg::StatusFinished], "100% done");
    // Three values for a text with two placeholders: the third is left unused.
    EXPECT_EQ(FormatText(m[Msg::WindowTitle], {"Zed", "1.0", "2.0"}), "Zed 1.0 update");
}

TEST(LoadMessages, MissingKeysAreEmptyAndReloadingReplacesEverything) {
    MessageCatalogue m = Load("CaptionNext = Next\r\n");
    EXPECT_EQ(m[Msg::CaptionBack], "");
    // The reload clears CaptionNext as well as setting CaptionBack; nothing from the first load
    // survives.
    LoadMessages("CaptionBack = Back\r\n", &m);
    EXPECT_EQ(m[Msg::CaptionNext], "");
    EXPECT_EQ(m[Msg::CaptionBack], "Back");
}

TEST(LoadMessages, ProcessWideCatalogue) {
    // The one-argument overload loads into the catalogue that Message reads; loading an empty text
    // leaves ErrOK empty again.
    LoadMessages("ErrOK = OK\r\n");
    EXPECT_EQ(Message(Msg::ErrOK), "OK");
    LoadMessages("");
    EXPECT_EQ(Message(Msg::ErrOK), "");
}

}  // namespace
}  // namespace sp
