// Arbitrary bytes as an exported .reg file of the registry stand-in (8-bit,
// UTF-8 or UTF-16LE), read for a few keys and values as the folder lookup reads
// them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/text_files_posix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using sp::platform::RegistryRoot;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const struct {
        RegistryRoot root;
        const char* subkey;
        const char* name;
    } lookups[] = {
        {RegistryRoot::kCurrentUser, "Software\\App", "Path"},
        {RegistryRoot::kCurrentUser, "software\\app", ""},
        {RegistryRoot::kLocalMachine, "Software\\App", "path"},
        {RegistryRoot::kUsers, "", "a"},
    };
    for (const auto& lookup : lookups) {
        std::string value;
        if (!sp::platform::RegistryStringFromText(file, lookup.root, lookup.subkey, lookup.name,
                                                  &value))
            continue;
        // A string value ends at its first zero character.
        if (value.find('\0') != std::string::npos) __builtin_trap();
    }
    return 0;
}
