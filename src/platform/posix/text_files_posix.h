// The INI and registry readers of the POSIX platform, on text in memory: what
// ReadIniString and ReadRegistryString find once they have read their file. Kept
// apart from the file reads so that tests and the fuzzer need no disk. A value
// ends at its first zero byte, as the Windows calls hand values over as C strings.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sp::platform {

// The value of `key` in `section` of the INI text `text`, as ReadIniString gives
// it for a file with that content.
std::string IniStringFromText(std::string_view text, const std::string& section,
                              const std::string& key);

// Looks up a string value in the bytes of a .reg export file for `root` (8-bit,
// UTF-8 with or without its byte-order mark, or UTF-16LE with its byte-order
// mark), as ReadRegistryString does for a file with that content.
bool RegistryStringFromText(std::string_view file, RegistryRoot root, const std::string& subkey,
                            const std::string& value_name, std::string* out);

}  // namespace sp::platform
