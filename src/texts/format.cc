/*
 * Fills "%s" and "%%" of a message format from string values, stopping once the result reaches
 * kMaxFormattedLength.
 */
#include "texts/format.h"

namespace sp {

std::string FormatText(const std::string& format, std::initializer_list<std::string> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < format.size() && out.size() < kMaxFormattedLength; ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            const char d = format[i + 1];
            if (d == 's') {
                if (next != values.end()) out += *next++;
                ++i;
                continue;
            }
            if (d == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += c;
    }
    // A value can overshoot the limit that the loop checks: 1,000 characters plus a 50-character
    // value give 1,050, cut here to 1,023.
    if (out.size() > kMaxFormattedLength) out.resize(kMaxFormattedLength);
    return out;
}

}  // namespace sp
