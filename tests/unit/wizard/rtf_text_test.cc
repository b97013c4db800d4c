#include "wizard/console/rtf_text.h"

#include <gtest/gtest.h>

#include <string>

#include "wizard/console/terminal_text.h"

namespace sp {
namespace {

TEST(RtfToText, ReadsWhatAReaderShows) {
    const struct {
        const char* what;
        std::string rtf;
        std::string text;
    } cases[] = {
        {"paragraphs and line breaks", "{\\rtf1 one\\par two\\line three}", "one\ntwo\nthree"},
        {"source line ends are no text", "{\\rtf1 one\r\ntwo\\par\r\n three}", "onetwo\n three"},
        {"tables and information skipped",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
         "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}\\f0 body}",
         "body"},
        {"ignorable destinations skipped", "{\\rtf1{\\*\\generator Riched20;}{\\*\\unknown x}text}",
         "text"},
        {"unknown words ignored with their blank", "{\\rtf1\\foo12 a\\bar-3 b\\b\\i0 c}", "abc"},
        {"escaped characters", "{\\rtf1 \\{x\\} \\\\}", "{x} \\"},
        {"code page escapes", "{\\rtf1 caf\\'e9 \\'80 \\'93q\\'94}", "café € “q”"},
        {"8-bit characters in the code page", "{\\rtf1 caf\xe9}", "café"},
        {"unicode with its fallback", "{\\rtf1 a\\u8364?b}", "a€b"},
        {"fallback as an escape", "{\\rtf1 \\u8364\\'80!}", "€!"},
        {"longer fallback", "{\\rtf1\\uc2 \\u8364xyz}", "€z"},
        {"no fallback", "{\\rtf1\\uc0 \\u8364xyz}", "€xyz"},
        {"fallback ends with its group", "{\\rtf1 {\\u8364}x}", "€x"},
        {"negative unicode", "{\\rtf1 \\u-4064?}", "\xEF\x80\xA0"},
        {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
        {"lone surrogate", "{\\rtf1 \\u-10179? x}", "\xEF\xBF\xBD x"},
        {"special characters",
         "{\\rtf1 a\\tab b\\emdash c\\endash d\\bullet e\\lquote f\\rquote "
         "g\\ldblquote h\\rdblquote i\\~j}",
         "a\tb—c–d•e‘f’g“h”i\xC2\xA0j"},
        {"fields show their result",
         "{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"https://x\"}{\\fldrslt here}} now}",
         "see here now"},
        {"pictures skipped", "{\\rtf1 a{\\pict\\pngblip 89504e47}b}", "ab"},
        {"binary data skipped", "{\\rtf1 a{\\bin4 }}{\\}b}", "ab"},
        {"reading stops at the document's end", "{\\rtf1 in}out", "in"},
        {"leading blank lines allowed", "\r\n {\\rtf1 x}", "x"},
        {"not rich text: unchanged", "plain {text}\\par", "plain {text}\\par"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RtfToText(c.rtf), c.text) << c.what;
}

// Whatever the input, reading stays inside it and ends.
TEST(RtfToText, DamagedInputIsSafe) {
    // 100000 opens and as many closes leave the document group open, so both x and the following y
    // are read.
    const std::string deep =
        "{\\rtf1 " + std::string(100000, '{') + "x" + std::string(100000, '}') + "y";
    // Broken pieces keep what they can: an escape with a missing or non-hex digit leaves those
    // characters as text, a \bin longer than the input stops at its end, and braces past the
    // document's close end reading.
    const struct {
        const char* what;
        std::string rtf;
        std::string text;
    } cases[] = {
        {"cut after a backslash", "{\\rtf1 a\\", "a"},
        {"cut escape", "{\\rtf1 a\\'4", "a4"},
        {"bad escape", "{\\rtf1 a\\'zzb}", "azzb"},
        {"cut unicode", "{\\rtf1 a\\u", "a"},
        {"unicode out of range", "{\\rtf1 a\\u99999999999999b}", "ab"},
        {"binary longer than the input", "{\\rtf1 a\\bin99999999999 xyz}", "a"},
        {"negative binary length", "{\\rtf1 a\\bin-5 b}", "ab"},
        {"unclosed groups", "{\\rtf1 a{b{c", "abc"},
        {"too many closing braces", "{\\rtf1 a}}}}b", "a"},
        {"very long word", "{\\rtf1 \\" + std::string(5000, 'x') + " a}", "a"},
        {"deep nesting", deep, "xy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RtfToText(c.rtf), c.text) << c.what;
}

// Every byte 0x80 to 0xFF appears twice: raw, and as a \' escape whose two hex digits come from b
// >> 4 and b & 15, so 0xE9 gives \'e9.
TEST(RtfToText, OutputIsValidUtf8) {
    std::string all = "{\\rtf1 ";
    for (int b = 0x80; b <= 0xFF; ++b) {
        all += static_cast<char>(b);
        all += "\\'" + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
    }
    all += "}";
    EXPECT_TRUE(IsValidUtf8(RtfToText(all)));
}

}  // namespace
}  // namespace sp
