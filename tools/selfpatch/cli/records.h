// The parseable output of `inspect --records` and `verify --records`: one record
// a line, its fields separated by a tab, the first field naming the record. A
// field never holds a tab or a line break: "%", control characters (tab, line
// breaks, ...) and DEL are written as "%" and two upper-case hexadecimal digits,
// so a script splits each line at its tabs and decodes "%HH" to get every field
// back exactly. Everything else (UTF-8 names, "\" in Windows paths) is as it is.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sp::vendor {

// `field` with "%", control characters and DEL written as "%HH".
std::string RecordField(std::string_view field);

// Writes one record (its fields encoded and joined by tabs, then "\n") to `out`.
void PrintRecord(std::FILE* out, std::initializer_list<std::string_view> fields);

}  // namespace sp::vendor
