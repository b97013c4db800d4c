// Unsigned LEB128 numbers of at most 32 bits, as the executable-aware patch's
// transform and the windowed patch's chunks store them.
#pragma once

#include <cstdint>
#include <string>

namespace sp::vendor {

inline void PutVarint(uint32_t value, std::string* out) {
    while (value >= 0x80) {
        out->push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<char>(value));
}

}  // namespace sp::vendor
