// Arbitrary bytes as the license or release notes of a package, the way the
// terminal wizard shows them: the plain text of the rich text, decoded for the
// terminal and broken to a few widths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wizard/console/rtf_text.h"
#include "wizard/console/terminal_text.h"

namespace {

// Every line of `text` fits `width` columns, but a line that holds one word
// after its indentation: words are never cut (an address stays whole to copy),
// so such a word keeps a line of its own however wide it is.
bool LinesFit(std::string_view text, int width) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (sp::TextColumns(line) > static_cast<size_t>(width)) {
            const size_t word = line.find_first_not_of(' ');
            if (word != std::string_view::npos && line.find(' ', word) != std::string_view::npos)
                return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string text = sp::RtfToText(input);
    if (sp::LooksLikeRtf(input)) {
        // The reader promises UTF-8, and no input character yields more than one
        // character of output (at most four bytes).
        if (!sp::IsValidUtf8(text)) __builtin_trap();
        if (text.size() > 4 * size) __builtin_trap();
    } else if (text != input) {
        __builtin_trap();  // text that is not rich text passes unchanged
    }
    const std::string shown = sp::DisplayText(text);
    if (!sp::IsValidUtf8(shown)) __builtin_trap();
    for (int width : {0, 10, 37, 80}) {
        const std::string wrapped = sp::WrapText(shown, width);
        if (!LinesFit(wrapped, width < 10 ? 10 : width)) __builtin_trap();
    }
    return 0;
}
