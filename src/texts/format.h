// Formatting of message texts with string values, in the manner of the Win32
// wvsprintf call: "%s" takes the next value, "%%" gives "%". The result is cut
// to kMaxFormattedLength characters, as a 1,024-byte buffer with its
// terminating zero would cut it.
#pragma once

#include <initializer_list>
#include <string>

namespace sp {

constexpr size_t kMaxFormattedLength = 1023;

// Replaces each "%s" of `format` with the next of `values` (an "%s" beyond the
// last value gives nothing: the values are never read past their end) and each
// "%%" with "%". Any other "%" sequence is copied as it stands.
std::string FormatText(const std::string& format, std::initializer_list<std::string> values);

}  // namespace sp
