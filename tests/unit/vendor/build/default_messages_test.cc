// The built-in English catalogue: every message, with the placeholders the
// installer fills, reads back through the installer's own loader.
#include "build/default_messages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "build/key_value_writer.h"
#include "texts/format.h"

namespace sp::vendor {
namespace {

// Counts %s pairs. After any % the next character is skipped, so in "100%% %s" the %% counts
// nothing and the result is 1. A % in the last position is never looked at.
int CountPlaceholders(const std::string& text) {
    int n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == 's') ++n;
        ++i;  // "%%" is one literal percent
    }
    return n;
}

TEST(DefaultMessagesTest, AllMessagesWithTheirPlaceholders) {
    // The messages that are formatted, and how many values each takes.
    const std::map<Msg, int> formatted = {
        {Msg::WindowTitle, 3},
        {Msg::PathNotExist, 1},
        {Msg::LogStarted, 4},
        {Msg::LogTargetFolder, 1},
        {Msg::LogRunApplication, 1},
        {Msg::MsgUnknownVersion, 1},
        {Msg::MsgAlreadyNewVersion, 2},
        {Msg::TitleWelcome, 1},
        {Msg::InfoWelcome, 3},
        {Msg::TitleReleaseNotesSmall, 2},
        {Msg::TitleSelectFolderSmall, 2},
        {Msg::CaptionSelectFolder, 2},
        {Msg::MsgFolderNotExist, 2},
        {Msg::TitleUpdatingSmall, 2},
        {Msg::TitleRestoringSmall, 2},
        {Msg::TitleAbortedSmall, 2},
        {Msg::TitleCompletedSmall, 2},
        {Msg::LogRecoveryBegin, 1},
        {Msg::LogRecoveryFailed, 1},
        {Msg::MsgAlreadyRunning, 1},
        {Msg::LogJournalFailed, 1},
        {Msg::LogRestoreIncomplete, 1},
        {Msg::TitleRestoreIncompleteSmall, 1},
        {Msg::MsgRestoreIncomplete, 1},
        {Msg::MsgFolderEmpty, 1},
        {Msg::MsgFolderIsFile, 2},
        {Msg::MsgFolderNotFull, 2},
        {Msg::LogNothingChanged, 1},
        {Msg::MsgFolderNotWritable, 1},
        {Msg::MsgLogFileAt, 1},
        {Msg::LogCheckingNewBegin, 1},
        {Msg::MsgFolderKeptBy, 2},
        {Msg::ErrInUseBy, 1},
        {Msg::MsgFolderNeedsRights, 1},
    };
    // DefaultMessages gives one key-value pair per message, kMessageCount of them, checked before
    // the loop indexes by message.
    const std::vector<KeyValue> all = DefaultMessages();
    ASSERT_EQ(all.size(), static_cast<size_t>(kMessageCount));
    for (int i = 0; i < kMessageCount; ++i) {
        const Msg id = static_cast<Msg>(i);
        const std::string text = DefaultMessage(id);
        EXPECT_FALSE(text.empty()) << MessageKey(id);
        const auto it = formatted.find(id);
        const int want = it == formatted.end() ? 0 : it->second;
        // MessagePlaceholders must agree with the table above, and the text must hold that many
        // %s. A message missing from the table may hold no % at all.
        EXPECT_EQ(MessagePlaceholders(id), want) << MessageKey(id);
        if (want > 0)
            EXPECT_EQ(CountPlaceholders(text), want) << MessageKey(id);
        else
            EXPECT_EQ(text.find('%'), std::string::npos) << MessageKey(id);
        // Default texts write line breaks as backslash-n, which loading turns into CR LF. The
        // writer refuses raw CR and LF in a value, so none may appear here.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << MessageKey(id);
    }
    // Item labels are followed by the path: they end with a blank.
    for (Msg id : {Msg::LogBackingUpFile, Msg::LogUpdatingFile, Msg::LogSimulatingFile,
                   Msg::LogAddingFile, Msg::LogCheckingFile, Msg::LogDeletingFile,
                   Msg::LogDeletingFolder, Msg::LogRestoringFile})
        EXPECT_EQ(std::string(DefaultMessage(id)).back(), ' ') << MessageKey(id);
}

// The captions that show together underline a letter each, and no two the
// same: Alt and the letter press exactly one of them.
TEST(DefaultMessagesTest, CaptionsShownTogetherUnderlineDistinctLetters) {
    // Each inner list is a group of captions shown at the same time; '&' marks the letter each one
    // underlines.
    const std::vector<std::vector<Msg>> together = {
        {Msg::CaptionBack, Msg::CaptionNext, Msg::CaptionCancel, Msg::CaptionAgree,
         Msg::CaptionNotAgree},
        {Msg::CaptionBack, Msg::CaptionNext, Msg::CaptionCancel, Msg::CaptionBrowse},
        {Msg::CaptionAbort, Msg::CaptionDetails},
        {Msg::CaptionClose, Msg::CaptionDetails},
    };
    for (const std::vector<Msg>& page : together) {
        std::set<char> letters;
        for (Msg id : page) {
            const std::string caption = DefaultMessage(id);
            const size_t mark = caption.find('&');
            ASSERT_LT(mark + 1, caption.size()) << MessageKey(id) << " underlines no letter";
            EXPECT_EQ(caption.find('&', mark + 1), std::string::npos) << MessageKey(id);
            // Letters are compared as capitals, so "&Next" and "&next" would count as the same
            // letter.
            const char letter = static_cast<char>(std::toupper(caption[mark + 1]));
            EXPECT_TRUE(letters.insert(letter).second)
                << MessageKey(id) << " underlines " << letter << " as another caption does";
        }
    }
}

TEST(DefaultMessagesTest, TheCatalogueReadsBackThroughLoadMessages) {
    std::string text, error;
    // The defaults go through the same writer as package texts. A key whose name sits inside
    // another default value would therefore fail here if no line order let it read back.
    ASSERT_TRUE(WriteKeyValueText(DefaultMessages(), &text, &error)) << error;
    MessageCatalogue loaded;
    LoadMessages(text, &loaded);
    // Read back raw, the title still holds its three %s; FormatText fills them in order.
    EXPECT_EQ(loaded[Msg::WindowTitle], "%s %s to %s Update");
    EXPECT_EQ(FormatText(loaded[Msg::WindowTitle], {"Zed", "1.0", "2.0"}), "Zed 1.0 to 2.0 Update");
    EXPECT_EQ(loaded[Msg::TitleLicense], DefaultMessage(Msg::TitleLicense));
    EXPECT_EQ(loaded[Msg::TitleLicenseSmall], DefaultMessage(Msg::TitleLicenseSmall));
    EXPECT_EQ(loaded[Msg::LogUpdatingFile], "Updating ");
    // Line breaks become CR LF; composed descriptions carry their short message.
    EXPECT_NE(loaded[Msg::InfoWelcome].find("\r\n"), std::string::npos);
    // A composed description comes back as the short message, CR LF, then the description's own
    // default text.
    EXPECT_EQ(loaded[Msg::ErrDescOldFileBad], std::string(DefaultMessage(Msg::ErrOldFileBad)) +
                                                  "\r\n" + DefaultMessage(Msg::ErrDescOldFileBad));
    EXPECT_EQ(loaded[Msg::ErrDescCannotDelete], DefaultMessage(Msg::ErrDescCannotDelete));
    // Every message, optional or not, comes back non-empty after loading the full default text.
    for (int i = 0; i < kMessageCount; ++i)
        EXPECT_FALSE(loaded.text[i].empty()) << i;
}

}  // namespace
}  // namespace sp::vendor
