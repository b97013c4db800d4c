// Numbers as hexadecimal text, for names and codes that the Windows layer
// makes. Formatted by hand: the C library's printf family would bring its
// whole formatting engine (floating point included) into the installer.
#pragma once

#include <cstdint>
#include <string>

namespace sp::platform {

// `value` in lower-case hexadecimal digits (upper-case with `upper`), at least
// `width` of them (leading zeros).
inline std::string HexText(uint64_t value, int width = 1, bool upper = false) {
    const char* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    while (value != 0 || static_cast<int>(text.size()) < width) {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    }
    return text;
}

}  // namespace sp::platform
