/*
 * Turns vendor Key = Value files and command-line pairs into one list, and writes such a list back
 * as text the installer's reader can use. Keys stay unique ignoring ASCII case because parsing
 * goes through SetKeyValue, and lookups match the same way. WriteKeyValueText rejects bad keys,
 * values and duplicates, then orders the lines so that no key's name turns up in an earlier line.
 * Finally it rereads every key with ReadKeyValue to confirm the round trip.
 */
#include "build/key_value_writer.h"

#include <cctype>

#include "texts/key_value.h"

namespace sp::vendor {

namespace {

// Folds only ASCII A-Z, so bytes of UTF-8 letters stay as they are and the result does not depend
// on the locale.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The unsigned char cast keeps std::isalnum defined for bytes of 0x80 and above.
bool IsKeyName(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// A value as shown in a message: cut when long.
std::string Shown(const std::string& value) {
    // A 100-character value becomes its first 57 characters plus "...", 60 in all; values of up to
    // 60 characters are shown whole.
    return value.size() > 60 ? value.substr(0, 57) + "..." : value;
}

}  // namespace

bool ParseKeyValueFile(const std::string& text, std::vector<KeyValue>* out, std::string* error) {
    // Windows editors (Notepad) save UTF-8 with a byte order mark, which no one
    // sees: it would stick to the first key.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // Counts every line, including skipped ones, so the line numbers in errors match what an
    // editor shows.
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // After a final LF, start equals the text's size and the loop ends, so no empty extra line
        // is read.
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // A comment sign counts only at the start of a line: in "A = b ; c" the value keeps "; c".
        if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            *error = "line " + std::to_string(number) + " has no \"=\": " + Shown(line);
            return false;
        }
        std::string key = line.substr(0, equals);
        // A key of blanks only is erased whole: both finds give npos, and npos + 1 wraps to 0,
        // leaving an empty key that IsKeyName rejects.
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        if (!IsKeyName(key)) {
            *error = "line " + std::to_string(number) + ": \"" + key +
                     "\" is not a key (letters, digits and \"_\" only)";
            return false;
        }
        size_t value_start = equals + 1;
        // Only spaces are skipped here, so a tab after "=" stays part of the value.
        while (value_start < line.size() && line[value_start] == ' ')
            ++value_start;
        // A key given twice keeps its first position and spelling but takes the later value.
        SetKeyValue(out, key, line.substr(value_start));
    }
    return true;
}

bool ParseKeyValueArgument(const std::string& argument, KeyValue* out, std::string* error) {
    const size_t equals = argument.find('=');
    // The key is not trimmed, so " Key=1" is refused; the value may be empty or hold further "=".
    if (equals == std::string::npos || !IsKeyName(argument.substr(0, equals))) {
        *error = "\"" + argument + "\" is not of the form Key=Value";
        return false;
    }
    out->key = argument.substr(0, equals);
    out->value = argument.substr(equals + 1);
    return true;
}

void SetKeyValue(std::vector<KeyValue>* pairs, const std::string& key, const std::string& value) {
    const std::string lower = Lower(key);
    for (KeyValue& pair : *pairs)
        if (Lower(pair.key) == lower) {
            pair.value = value;
            return;
        }
    pairs->push_back({key, value});
}

const KeyValue* FindKeyValue(const std::vector<KeyValue>& pairs, const std::string& key) {
    const std::string lower = Lower(key);
    for (const KeyValue& pair : pairs)
        if (Lower(pair.key) == lower) return &pair;
    return nullptr;
}

bool WriteKeyValueText(const std::vector<KeyValue>& pairs, std::string* text, std::string* error) {
    const size_t n = pairs.size();
    std::vector<std::string> keys(n), lines(n);
    for (size_t i = 0; i < n; ++i) {
        const KeyValue& pair = pairs[i];
        if (!IsKeyName(pair.key)) {
            *error = "\"" + pair.key + "\" is not a key (letters, digits and \"_\" only)";
            return false;
        }
        if (pair.value.find_first_of("\r\n") != std::string::npos) {
            *error = "the value of " + pair.key +
                     " holds a line break (CR or LF), which the installer cannot read; "
                     "write \\n in messages";
            return false;
        }
        // Lowercase copies are kept because the reader matches keys ignoring case.
        keys[i] = Lower(pair.key);
        lines[i] = Lower(pair.key + " = " + pair.value);
        // Each pair is checked only against earlier ones, so a duplicate is reported at its second
        // occurrence.
        for (size_t j = 0; j < i; ++j)
            if (keys[j] == keys[i]) {
                *error = "the key " + pair.key + " is given twice (keys ignore letter case)";
                return false;
            }
    }
    // before[j] lists the lines that must come before line j: those whose key
    // occurs in line j (a longer key that contains it, or its value).
    std::vector<std::vector<size_t>> before(n);
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < n; ++i)
            if (i != j && lines[j].find(keys[i]) != std::string::npos) before[j].push_back(i);

    std::vector<char> placed(n, 0);
    std::vector<size_t> order;
    while (order.size() < n) {
        size_t pick = n;
        // Each round takes the lowest-numbered line whose predecessors are all placed, which keeps
        // the given order wherever the constraints allow.
        for (size_t j = 0; j < n && pick == n; ++j) {
            if (placed[j]) continue;
            bool free = true;
            for (size_t i : before[j])
                free = free && placed[i];
            if (free) pick = j;
        }
        // When no line is free, the remaining lines wait on one another in a circle.
        if (pick == n) {
            // Every remaining line waits for another: name one that waits because
            // of its value (a key inside a key alone never closes a circle).
            for (size_t j = 0; j < n; ++j) {
                if (placed[j]) continue;
                const std::string value = Lower(pairs[j].value);
                for (size_t i : before[j])
                    if (!placed[i] && value.find(keys[i]) != std::string::npos) {
                        *error = "the value of " + pairs[j].key + " (\"" + Shown(pairs[j].value) +
                                 "\") contains the key name " + pairs[i].key +
                                 ", and no order of the lines lets both read back; "
                                 "change the value";
                        return false;
                    }
            }
            *error = "the keys cannot be ordered so that each reads back its value";
            return false;
        }
        placed[pick] = 1;
        order.push_back(pick);
    }
    text->clear();
    for (size_t j : order)
        *text += pairs[j].key + " = " + pairs[j].value + "\r\n";
    for (size_t i = 0; i < n; ++i) {
        // The lowercase key is enough here, since the reader ignores case.
        const std::string got = ReadKeyValue(*text, keys[i]);
        // A value starting with a space reads back without it, because the reader skips blanks
        // after "=".
        if (got != pairs[i].value) {
            *error = "the value of " + pairs[i].key + " (\"" + Shown(pairs[i].value) +
                     "\") would read back as \"" + Shown(got) + "\"" +
                     (!pairs[i].value.empty() && pairs[i].value[0] == ' '
                          ? " (the installer skips blanks at the start of a value)"
                          : "");
            return false;
        }
    }
    return true;
}

}  // namespace sp::vendor
