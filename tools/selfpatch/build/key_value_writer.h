// Writing the package's Key = Value texts ("install" and "messages") so that the
// installer's reader gets back exactly what was meant.
//
// The reader (texts/key_value.h) finds a key at its first occurrence anywhere in
// the text, ignoring case: inside a longer key or inside a value counts. So a
// line must come before every line whose key or value contains its key's name;
// the writer orders the lines accordingly (keeping the given order where it is
// free to) and then checks every key's read-back with the reader itself.
#pragma once

#include <string>
#include <vector>

namespace sp::vendor {

struct KeyValue {
    std::string key;
    std::string value;  // as stored: in messages a line break is the two characters "\n"
};

// Reads a Key = Value file as vendors write them: one pair a line (LF or CR LF),
// the key before the first "=", blanks around it dropped, the value after the
// "=" and the blanks that follow it, to the end of the line (blanks at its end
// kept, as the installer keeps them). Empty lines and lines starting with ";" or
// "#" are skipped, and so is a UTF-8 byte order mark at the start. False with a reason naming the
// line when a line has no "=", or its key is not a word of letters, digits and "_".
bool ParseKeyValueFile(const std::string& text, std::vector<KeyValue>* out, std::string* error);

// Parses "Key=Value" as given on the command line (value taken as it stands).
bool ParseKeyValueArgument(const std::string& argument, KeyValue* out, std::string* error);

// Sets `key` (matched ignoring case) to `value` in `pairs`, or appends it.
void SetKeyValue(std::vector<KeyValue>* pairs, const std::string& key, const std::string& value);

// Looks `key` up (ignoring case); null when absent.
const KeyValue* FindKeyValue(const std::vector<KeyValue>& pairs, const std::string& key);

// Writes the pairs as "Key = Value" lines with CR LF, in an order in which every
// key reads back its own value with ReadKeyValue, and checks that it does. False
// with a reason naming the key and the value when a value holds CR or LF, when
// two keys differ only in case, when no order works (a value that contains the
// name of another key that must itself come first), or when a key would read back
// anything else (a value starting with a blank, for example).
bool WriteKeyValueText(const std::vector<KeyValue>& pairs, std::string* text, std::string* error);

}  // namespace sp::vendor
