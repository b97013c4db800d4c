// The Key = Value text format of the package's "install" and "messages" entries,
// and its one lookup. The lookup is a plain search in the whole text, not a parse
// into lines, and packages are written to match its exact rules:
//   - the key is found at its first occurrence anywhere, ignoring the case of
//     the letters A-Z in the text and in the key (inside another key or a value
//     counts too);
//   - the value starts after the next "=" (searched across line breaks) and the
//     blanks (code 32, not tabs) after it, and runs to the next CR or the end;
//   - an LF that does not follow a CR is part of the value.
#pragma once

#include <string>

namespace sp {

// The value of `key` (in any letter case, as package/package_names.h spells the
// settings) in `text`; empty when the text is empty, the key or a following "="
// is not found, or the value is empty.
std::string ReadKeyValue(const std::string& text, const std::string& key);

// The same, then every backslash-"n" pair in the value becomes CR LF. Used only
// for the message texts; settings keep "\n" as two characters.
std::string ReadKeyValueWithLineBreaks(const std::string& text, const std::string& key);

}  // namespace sp
