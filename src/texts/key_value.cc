/*
 * Finds a key by a case-blind search through the whole text and returns what follows the next "="
 * up to the next CR; the second form also turns each backslash-n of that value into CR LF.
 */
#include "texts/key_value.h"

#include <cstring>

namespace sp {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position of the first occurrence of `key` in `text` with the letters A-Z of
// both lowered, or npos.
size_t FindLowered(const std::string& text, const std::string& key) {
    // An empty key matches at position 0, so the value read is the one after the text's first "=".
    if (key.empty()) return 0;
    if (key.size() > text.size()) return std::string::npos;
    const size_t last = text.size() - key.size();
    for (size_t i = 0; i <= last; ++i) {
        size_t j = 0;
        while (j < key.size() && LowerAscii(text[i + j]) == LowerAscii(key[j]))
            ++j;
        if (j == key.size()) return i;
    }
    return std::string::npos;
}

}  // namespace

std::string ReadKeyValue(const std::string& text, const std::string& key) {
    if (text.empty()) return std::string();
    size_t i = FindLowered(text, key);
    if (i == std::string::npos) return std::string();
    i = text.find('=', i + key.size());
    if (i == std::string::npos) return std::string();
    ++i;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Blanks that run into a CR or into the text's end give an empty value.
    if (i >= text.size() || text[i] == '\r') return std::string();
    size_t end = text.find('\r', i);
    if (end == std::string::npos) end = text.size();
    return text.substr(i, end - i);
}

std::string ReadKeyValueWithLineBreaks(const std::string& text, const std::string& key) {
    std::string value = ReadKeyValue(text, key);
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash not followed by n, including one at the value's end, is kept as it stands.
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

}  // namespace sp
