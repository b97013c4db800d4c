// The two text stores that stand in for Windows services on POSIX: INI files read
// with the semantics of GetPrivateProfileStringA, and the registry as exported
// .reg files, one per root.
#include "platform/posix/text_files_posix.h"
#include "platform/little_endian.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace sp::platform {

namespace {

// Folds only ASCII A to Z. Every other byte, UTF-8 included, must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Spaces and tabs are stripped at both ends; a CR is stripped only at the end.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Splits on LF; a CR before the LF is dropped by Trim or by the caller.
std::vector<std::string> Lines(std::string_view text) {
    // The result always has one line more than the text has LFs: "a\nb\n" gives "a", "b", "", and
    // empty text gives one empty line.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// UTF-16LE (after its byte-order mark) to UTF-8, as regedit's version 5 exports
// are written.
std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    // Starts at byte 2 to skip the byte-order mark. A trailing odd byte is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto* unit = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        uint32_t c = LoadLe16(unit);
        // A high surrogate followed by a low one is joined into one code point. Example: D83D then
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is encoded as
        // three bytes as it stands.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = LoadLe16(unit + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // Standard UTF-8 lengths: below 0x80 takes one byte, below 0x800 two, below 0x10000 three,
        // and the rest four.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Reads a quoted .reg string starting at `line[*i]` == '"'; handles \\ and \".
// False when the closing quote is missing.
bool ReadQuoted(const std::string& line, size_t* i, std::string* out) {
    out->clear();
    for (size_t j = *i + 1; j < line.size(); ++j) {
        // A backslash takes the next character literally, so \n gives a plain n. A backslash as
        // the last character is copied as itself.
        if (line[j] == '\\' && j + 1 < line.size()) {
            *out += line[++j];
        } else if (line[j] == '"') {
            *i = j + 1;
            return true;
        } else {
            *out += line[j];
        }
    }
    return false;
}

std::string RegistryDirectory() {
    // Order of choice: SELFPATCH_REGISTRY_DIR, then XDG_CONFIG_HOME/selfpatch/registry, then
    // HOME/.config/selfpatch/registry. Empty variables are skipped. With no HOME, the path starts
    // at "/.config".
    if (const char* dir = std::getenv("SELFPATCH_REGISTRY_DIR"); dir && *dir) return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/selfpatch/registry";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/selfpatch/registry";
}

}  // namespace

std::string IniStringFromText(std::string_view text, const std::string& section,
                              const std::string& key) {
    // A section name may appear more than once; the first matching key, in file order, within any
    // section of that name wins. No match gives an empty string.
    bool in_section = false;
    for (const std::string& raw : Lines(text)) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // The name ends at the last ']'; without one, the name is the rest of the line.
            // Example: "[ Main ]" gives "Main".
            size_t close = line.rfind(']');
            std::string name = Trim(line.substr(
                1, close == std::string::npos || close == 0 ? std::string::npos : close - 1));
            in_section = EqualNoCase(name, section);
            continue;
        }
        if (!in_section) continue;
        size_t eq = line.find('=');
        // The key is trimmed on both sides of the first '=', so "Name = x" matches "name". The
        // value is everything after that '=', so it may hold further '=' signs.
        if (eq == std::string::npos || !EqualNoCase(Trim(line.substr(0, eq)), key)) continue;
        std::string value = Trim(line.substr(eq + 1));
        // One pair of matching quotes is stripped: 'a b' gives a b. A lone quote, or quotes that
        // differ, stay in the value.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // The system call hands the value over as a C string.
        value.resize(std::min(value.find('\0'), value.size()));
        // Longer values are cut to 2047 bytes.
        if (value.size() > 2047) value.resize(2047);
        return value;
    }
    return std::string();
}

bool RegistryStringFromText(std::string_view file, RegistryRoot root, const std::string& subkey,
                            const std::string& value_name, std::string* out) {
    const std::string root_name = RegistryRootName(root);
    std::string text;
    // Accepts UTF-16LE with a byte-order mark, or UTF-8 with or without a BOM; UTF-8's BOM is
    // dropped.
    if (file.size() >= 2 && static_cast<uint8_t>(file[0]) == 0xFF &&
        static_cast<uint8_t>(file[1]) == 0xFE)
        text = Utf16LeToUtf8(file);
    else if (file.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text = file.substr(3);
    else
        text = file;

    const std::vector<std::string> lines = Lines(text);
    if (lines.empty()) return false;
    const std::string header = Trim(lines[0]);
    // The first line must be exactly one of the two headers, after trimming; otherwise the lookup
    // fails.
    if (header != "REGEDIT4" && header != "Windows Registry Editor Version 5.00") return false;

    // The whole text between the brackets is compared, case-insensitively, with the root name, a
    // backslash, then the subkey. An empty subkey matches the root's own section.
    const std::string wanted = subkey.empty() ? root_name : root_name + "\\" + subkey;
    bool in_key = false;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string line = Trim(lines[n]);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // A line that starts with '[' but does not end with ']' also leaves the key.
            in_key = line.back() == ']' && EqualNoCase(line.substr(1, line.size() - 2), wanted);
            continue;
        }
        if (!in_key) continue;
        std::string name;
        size_t i = 0;
        // '@' is the default value. Its name stays empty, so it matches only an empty value_name.
        if (line[0] == '@') {
            i = 1;
        } else if (line[0] != '"' || !ReadQuoted(line, &i, &name)) {
            continue;  // a continuation of a hex value, or nothing we know
        }
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size() || line[i] != '=' || !EqualNoCase(name, value_name)) continue;
        ++i;
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        // Only a plain string is a string value; dword:, hex(2): and hex: are
        // other types, which the lookup does not take.
        std::string value;
        // The first entry with a matching name ends the search. If it is not a quoted string, the
        // result is false; a later entry is not tried.
        if (i >= line.size() || line[i] != '"' || !ReadQuoted(line, &i, &value)) return false;
        *out = value.substr(0, value.find('\0'));  // REG_SZ: up to its first zero byte
        return true;
    }
    return false;
}

std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key) {
    std::string text;
    if (!ReadWholeFile(file, &text)) return std::string();
    return IniStringFromText(text, section, key);
}

bool ReadRegistryString(RegistryRoot root, const std::string& subkey, const std::string& value_name,
                        std::string* out) {
    std::string text;
    // Each root has its own file, named after the root with a .reg ending. An unreadable file
    // gives false.
    if (!ReadWholeFile(RegistryDirectory() + "/" + RegistryRootName(root) + ".reg", &text))
        return false;
    return RegistryStringFromText(text, root, subkey, value_name, out);
}

}  // namespace sp::platform
