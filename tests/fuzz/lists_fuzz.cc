// Arbitrary bytes as one of the package's list files ("delete.files",
// "old.files", ...), read as the package reads them: split into lines, sorted,
// turned to this system's separator; then each line through the check that keeps
// the update inside its target folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/paths.h"
#include "package/list_file.h"
#include "platform/platform.h"

namespace {

// The components of `path` as the system reads the name: it ends at a zero byte.
bool ClimbsAsTheSystemReadsIt(const std::string& path) {
    const std::string_view name(path.c_str());
    if (!name.empty() && name[0] == sp::platform::kSeparator) return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sp::StringList items = sp::SplitListLines(text);

    // Lines hold no CR, and written back one per CR LF they split the same way.
    std::string joined;
    for (const std::string& item : items) {
        if (item.find('\r') != std::string::npos) __builtin_trap();
        joined += item + "\r\n";
    }
    if (sp::SplitListLines(joined) != items) __builtin_trap();

    sp::StringList sorted = items;
    sp::SortList(&sorted);
    for (size_t i = 1; i < sorted.size(); ++i) {
        const int order = sp::CompareListItems(sorted[i - 1], sorted[i]);
        if (order > 0 || sp::CompareListItems(sorted[i], sorted[i - 1]) != -order) __builtin_trap();
    }
    // The same lines, none lost or made up.
    sp::StringList a = items, b = sorted;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) __builtin_trap();

    sp::ToNativeSeparators(&sorted);
    for (const std::string& line : sorted) {
        if (sp::platform::kSeparator != '\\' && line.find('\\') != std::string::npos)
            __builtin_trap();
        // A line that passes never leads out of the folder it is joined to.
        if (sp::IsInsideRelativePath(line) && ClimbsAsTheSystemReadsIt(line)) __builtin_trap();
    }
    return 0;
}
