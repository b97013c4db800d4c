// The wizard window built in the test's own process, its controls filled and
// measured or drawn: the built-in English texts in their places (each text that
// the build writes into a package by default is set into the control that shows
// it, measured with that control's own font, and must fit whole: no cut word,
// dot or descender; a button keeps a margin around its caption, a radio button
// room for its circle), and the header picture as it is drawn.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "build/default_messages.h"
#include "build/key_value_writer.h"
#include "texts/format.h"
#include "wizard/win32/main_form.h"
#include "wizard/win32/rich_edit.h"

namespace sp::win32 {
namespace {

// What a person sees around a caption inside its button: the edge, the focus
// frame and a little air, on each side.
constexpr int kButtonMargin = 6;
// The values that the texts' placeholders get: a common product, its versions,
// a folder of ordinary length.
constexpr char kProduct[] = "Demo Application";
constexpr char kOld[] = "1.0";
constexpr char kNew[] = "1.1";
constexpr char kBackupFolder[] = "C:\\Apps\\Demo\\.backup";

enum class Fit { kLine, kWrapped, kButton, kRadio };

struct Place {
    ControlId control;
    Fit fit;
    Msg message;
    std::vector<std::string> values;
};

const Place kPlaces[] = {
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleWelcome, {kProduct}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleLicense, {}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleReleaseNotes, {}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleSelectFolder, {}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleUpdating, {}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleRestoring, {}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleAborted, {}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleCompleted, {}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleFailed, {}},
    {ControlId::TitleLabel, Fit::kWrapped, Msg::TitleRestoreIncomplete, {}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleLicenseSmall, {}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleReleaseNotesSmall, {kProduct, kNew}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleSelectFolderSmall, {kProduct, kOld}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleUpdatingSmall, {kProduct, kOld}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleRestoringSmall, {kProduct, kOld}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleAbortedSmall, {kProduct, kOld}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleCompletedSmall, {kProduct, kNew}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleFailedSmall, {}},
    {ControlId::SubtitleLabel, Fit::kLine, Msg::TitleRestoreIncompleteSmall, {kBackupFolder}},
    {ControlId::WelcomeText, Fit::kLine, Msg::InfoWelcome, {kProduct, kOld, kNew}},
    {ControlId::FolderCaption, Fit::kLine, Msg::CaptionSelectFolder, {kProduct, kOld}},
    {ControlId::FolderNote, Fit::kLine, Msg::CaptionSelectNote, {}},
    {ControlId::AgreeRadio, Fit::kRadio, Msg::CaptionAgree, {}},
    {ControlId::NotAgreeRadio, Fit::kRadio, Msg::CaptionNotAgree, {}},
    {ControlId::BackButton, Fit::kButton, Msg::CaptionBack, {}},
    {ControlId::NextButton, Fit::kButton, Msg::CaptionNext, {}},
    {ControlId::CancelButton, Fit::kButton, Msg::CaptionCancel, {}},
    {ControlId::BrowseButton, Fit::kButton, Msg::CaptionBrowse, {}},
    {ControlId::DetailsButton, Fit::kButton, Msg::CaptionDetails, {}},
    {ControlId::AbortButton, Fit::kButton, Msg::CaptionAbort, {}},
    {ControlId::AbortButton, Fit::kButton, Msg::CaptionClose, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusCheckingFiles, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusBackingupFiles, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusSimulatingFiles, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusPatchingFiles, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusAddingFiles, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusDeletingFiles, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusDeletingFolders, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusDeletingBackupFiles, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusDeletingBackupFolders, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusRestoringFiles, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusFinished, {}},
    {ControlId::StatusLabel, Fit::kLine, Msg::StatusRecovering, {}},
};

// The catalogue as the installer reads it from a package built with the
// defaults.
MessageCatalogue BuiltInTexts() {
    std::string text, error;
    EXPECT_TRUE(vendor::WriteKeyValueText(vendor::DefaultMessages(), &text, &error)) << error;
    MessageCatalogue catalogue;
    LoadMessages(text, &catalogue);
    return catalogue;
}

std::string Formatted(const std::string& text, const std::vector<std::string>& values) {
    switch (values.size()) {
        case 0:
            return text;
        case 1:
            return FormatText(text, {values[0]});
        case 2:
            return FormatText(text, {values[0], values[1]});
        default:
            return FormatText(text, {values[0], values[1], values[2]});
    }
}

// The extent of `text` drawn in `control` with its font, at most `width` wide
// where the text wraps.
SIZE Extent(HWND control, const std::string& text, UINT flags, int width) {
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
    RECT box{0, 0, width, 0};
    DrawTextA(dc, text.c_str(), -1, &box, DT_CALCRECT | flags);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {box.right - box.left, box.bottom - box.top};
}

class WindowLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadRichEditLibrary(&rich_edit_));
        ASSERT_TRUE(CreateWizardWindow(GetModuleHandleA(nullptr), rich_edit_.window_class, &form_));
    }

    void TearDown() override {
        form_.window.Reset();
        // The next test's window registers its classes again.
        for (const char* name : {kWizardClass, "SelfpatchPanel", "SelfpatchPicture"})
            UnregisterClassA(name, GetModuleHandleA(nullptr));
    }

    RichEditLibrary rich_edit_;
    WizardWindow form_;
};

// At 100%, 150% and 200%: the layout and its fonts scale together, but text
// does not grow in exact proportion.
TEST_F(WindowLayout, EveryBuiltInTextFitsItsControl) {
    const MessageCatalogue texts = BuiltInTexts();
    for (int dpi : {96, 144, 192}) {
        LayOutWindow(&form_, dpi);
        for (const Place& place : kPlaces) {
            const std::string text = Formatted(texts[place.message], place.values);
            SCOPED_TRACE(std::to_string(dpi) + " dpi, " + MessageKey(place.message) + ": \"" +
                         text + "\"");
            HWND control = form_.handle(place.control);
            SetWindowTextA(control, text.c_str());
            RECT client{};
            GetClientRect(control, &client);
            const int width = client.right;
            const int height = client.bottom;
            SIZE needed{};
            switch (place.fit) {
                case Fit::kLine:
                    needed = Extent(control, text, DT_NOPREFIX | DT_EXPANDTABS, 0);
                    break;
                case Fit::kWrapped:
                    needed = Extent(control, text, DT_NOPREFIX | DT_WORDBREAK, width);
                    break;
                case Fit::kButton:
                    needed = Extent(control, text, DT_SINGLELINE, 0);
                    needed.cx += 2 * MulDiv(kButtonMargin, dpi, 96);
                    break;
                case Fit::kRadio:
                    needed = Extent(control, text, DT_SINGLELINE, 0);
                    needed.cx += MulDiv(13 + 2 * 2, dpi, 96);  // the circle and its gap
                    break;
            }
            EXPECT_LE(needed.cx, width) << "too wide";
            EXPECT_LE(needed.cy, height) << "too high";
        }
        // The brand line, fitted to its text, ends before the etched line begins.
        RECT brand{}, line{};
        GetWindowRect(form_.handle(ControlId::BrandLabel), &brand);
        GetWindowRect(form_.handle(ControlId::SeparatorLine), &line);
        EXPECT_LT(brand.right, line.left) << dpi << " dpi";
    }
}

// A 24-bit BMP file of four quarters: blue, red (top), green, black (bottom).
std::vector<uint8_t> QuarteredBmp(int width, int height) {
    const int row = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bmp(54 + static_cast<size_t>(row) * height, 0);
    const auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, static_cast<uint32_t>(bmp.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(width), 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < height; ++y) {  // bottom-up
        const bool top = y >= height / 2;
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            const COLORREF color = top ? (left ? RGB(0, 0, 255) : RGB(255, 0, 0))
                                       : (left ? RGB(0, 255, 0) : RGB(0, 0, 0));
            uint8_t* pixel = &bmp[54 + static_cast<size_t>(row) * y + x * 3];
            pixel[0] = GetBValue(color);
            pixel[1] = GetGValue(color);
            pixel[2] = GetRValue(color);
        }
    }
    return bmp;
}

// The header picture keeps its size where it fits its box, and a larger one is
// scaled down whole (its proportions kept), never cut to the box's corner.
TEST_F(WindowLayout, HeaderPictureShowsWhole) {
    constexpr COLORREF kWhite = RGB(255, 255, 255);
    constexpr COLORREF kBlack = RGB(0, 0, 0);
    constexpr COLORREF kBlue = RGB(0, 0, 255);
    const struct {
        int width, height;
        POINT at;
        COLORREF color;
    } cases[] = {
        // At its own size: its bottom-right quarter, and white beyond it.
        {20, 20, {15, 15}, kBlack},
        {20, 20, {30, 30}, kWhite},
        // Scaled to 55 x 55: the bottom-right quarter shows too.
        {110, 110, {50, 50}, kBlack},
        {110, 110, {5, 5}, kBlue},
        // Scaled to 55 x 27, and to 18 x 55.
        {220, 110, {50, 20}, kBlack},
        {220, 110, {10, 40}, kWhite},
        {55, 165, {4, 50}, RGB(0, 255, 0)},
        {55, 165, {30, 10}, kWhite},
    };
    HWND picture = form_.handle(ControlId::HeaderPicture);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                     std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        ASSERT_TRUE(LoadHeaderPicture(&form_, QuarteredBmp(c.width, c.height)));
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP canvas = CreateCompatibleBitmap(screen, kPictureSide, kPictureSide);
        ReleaseDC(nullptr, screen);
        HGDIOBJ old = SelectObject(dc, canvas);
        SendMessageA(picture, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        EXPECT_EQ(GetPixel(dc, c.at.x, c.at.y), c.color);
        SelectObject(dc, old);
        DeleteObject(canvas);
        DeleteDC(dc);
    }
}

}  // namespace
}  // namespace sp::win32
