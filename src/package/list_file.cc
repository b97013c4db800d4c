/*
 * Splits list text into lines, orders them without regard to ASCII letter case, and converts
 * separators; a list is split, then sorted, then converted.
 */
#include "package/list_file.h"

#include <algorithm>

#include "platform/platform.h"

namespace sp {

StringList SplitListLines(std::string_view text) {
    StringList items;
    std::string item;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r') {
            item += c;
            continue;
        }
        items.push_back(std::move(item));
        item.clear();
        // A CR alone ends a line too: "a\r\nb\rc\n" gives "a", "b" and "c\n".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

int CompareListItems(std::string_view a, std::string_view b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        unsigned x = static_cast<unsigned char>(a[i]);
        unsigned y = static_cast<unsigned char>(b[i]);
        // Adding 32 lowers an ASCII capital, so "Ab" and "ab" compare equal and "a" sorts before
        // "ab".
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

void SortList(StringList* list) {
    std::stable_sort(list->begin(), list->end(), [](const std::string& a, const std::string& b) {
        return CompareListItems(a, b) < 0;
    });
}

void ToNativeSeparators(StringList* list) {
    // Nothing to turn where the separator is already a backslash.
    if (platform::kSeparator == '\\') return;
    for (std::string& item : *list)
        std::replace(item.begin(), item.end(), '\\', platform::kSeparator);
}

}  // namespace sp
