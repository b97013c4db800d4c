// Arbitrary bytes as the INI file that a package's "IniPath" names, read for a
// few sections and keys as the folder lookup reads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/text_files_posix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const struct {
        const char* section;
        const char* key;
    } lookups[] = {{"Install", "Path"}, {"INSTALL", "path"}, {"", ""}, {"a", "a"}};
    for (const auto& lookup : lookups) {
        const std::string value = sp::platform::IniStringFromText(text, lookup.section, lookup.key);
        if (value.size() > 2047) __builtin_trap();
        // A value is a C string to the system call this reader stands in for.
        if (value.find('\0') != std::string::npos) __builtin_trap();
    }
    return 0;
}
