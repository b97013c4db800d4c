/*
 * Turns package text into UTF-8 that a terminal can show safely, and lays it out in columns.
 * DisplayText picks one decoding for the whole text: UTF-8 when IsValidUtf8 accepts every byte,
 * otherwise Windows-1252 byte by byte. It then drops control characters. Column counting, cutting
 * and wrapping all count one column per UTF-8 lead byte, so they expect text that DisplayText has
 * already produced. WrapText splits at "\n", expands tabs on each line, and lets WrapLine break it
 * at blanks.
 */
#include "wizard/console/terminal_text.h"

#include <algorithm>

namespace sp {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Windows-1252 from 0x80 to 0x9F; 0 marks the bytes it leaves undefined.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsControl(uint32_t c) {
    if (c == '\t' || c == '\n') return false;
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// Decodes one character of valid UTF-8 at `*i` and moves past it.
uint32_t NextUtf8(std::string_view text, size_t* i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b0 = byte(*i);
    if (b0 < 0x80) {
        ++*i;
        return b0;
    }
    int length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // The lead byte keeps 5, 4 or 3 payload bits for lengths 2, 3 and 4. For example, C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9. No bounds or continuation checks are made here, so this is only
    // reached after IsValidUtf8 has passed the whole text.
    uint32_t c = b0 & (0x7F >> length);
    for (int k = 1; k < length; ++k)
        c = (c << 6) | (byte(*i + k) & 0x3F);
    *i += static_cast<size_t>(length);
    return c;
}

}  // namespace

void AppendUtf8(uint32_t c, std::string* out) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

uint32_t Cp1252ToUnicode(uint8_t byte) {
    // Bytes below 0x80 and from 0xA0 up have the same value as their Unicode code point.
    if (byte < 0x80 || byte >= 0xA0) return byte;
    const uint32_t c = kCp1252High[byte - 0x80];
    return c == 0 ? kReplacement : c;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t min;
        // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would exceed
        // U+10FFFF, so those lead bytes fall through to the rejecting branch.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            min = 0x10000;
        } else {
            return false;
        }
        // Rejects a sequence that is cut off by the end of the text.
        if (text.size() - i < length) return false;
        uint32_t c = b0 & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto b = static_cast<uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        // The minimum catches overlong three- and four-byte forms; E0 80 80, for example, decodes
        // to 0, which is below 0x800.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string DisplayText(std::string_view text) {
    // A single bad byte anywhere makes every byte of the text read as Windows-1252.
    const bool utf8 = IsValidUtf8(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c;
        if (utf8) {
            c = NextUtf8(text, &i);
        } else {
            c = Cp1252ToUnicode(static_cast<uint8_t>(text[i]));
            ++i;
        }
        if (c == '\r') {
            // Consumes the LF of a CR LF pair, so the pair yields one "\n".
            if (i < text.size() && text[i] == '\n') ++i;
            c = '\n';
        }
        if (IsControl(c)) continue;
        AppendUtf8(c, &out);
    }
    return out;
}

std::string WithoutTerminalKeys(std::string_view line) {
    constexpr char kEscape = '\x1b';
    std::string kept;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == kEscape) {
            // A lone ESC as the last character is dropped.
            if (i + 1 >= line.size()) break;
            const char kind = line[i + 1];
            if (kind == '[') {
                // Control Sequence: parameters and intermediates up to a final byte.
                i += 2;
                // The final byte lies in 0x40 to 0x7E. For ESC [ 1 ; 5 A the scan stops on 'A',
                // and the loop's ++i then steps past it. An unterminated sequence swallows the
                // rest of the line.
                while (i < line.size() && (line[i] < 0x40 || line[i] > 0x7e))
                    ++i;
            } else {
                // ESC O x (keypad and function keys), or ESC with one character.
                i += kind == 'O' ? 2 : 1;
            }
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7f) continue;
        kept.push_back(static_cast<char>(c));
    }
    return kept;
}

std::string WithoutMnemonics(std::string_view caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            out.push_back(caption[i]);
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            out.push_back('&');
            ++i;
        }
    }
    return out;
}

size_t TextColumns(std::string_view text) {
    size_t columns = 0;
    for (char c : text)
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++columns;
    return columns;
}

namespace {

// The byte offset after `columns` characters of `line` (or its size).
size_t OffsetOfColumn(std::string_view line, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<uint8_t>(line[i]) & 0xC0) == 0x80) continue;
        // Returns the offset of the lead byte of the character after the first `columns`. In "aé
        // b" with 2 columns the result is 3, so no multi-byte character is ever split.
        if (seen == columns) return i;
        ++seen;
    }
    return line.size();
}

}  // namespace

std::string FitColumns(std::string_view text, size_t columns) {
    return std::string(text.substr(0, OffsetOfColumn(text, columns)));
}

namespace {

// `line` with its tabs turned into blanks, up to the next multiple of 8 columns.
std::string ExpandTabs(std::string_view line) {
    std::string out;
    size_t column = 0;
    for (char c : line) {
        if (c == '\t') {
            // Column 5 gets 3 blanks to reach 8; column 8 gets 8 blanks to reach 16.
            const size_t next = (column / 8 + 1) * 8;
            out.append(next - column, ' ');
            column = next;
            continue;
        }
        out.push_back(c);
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++column;
    }
    return out;
}

void WrapLine(std::string_view line, size_t width, std::string* out) {
    // The indentation of the first line; the lines it breaks into start at a word.
    size_t indent = std::min(line.find_first_not_of(' '), line.size());
    while (TextColumns(line) > width) {
        // The blank that ends the line: the last one within the width that has
        // a word before it; else the first after the first word.
        size_t cut = line.rfind(' ', OffsetOfColumn(line, width));
        // A blank inside the indentation would leave an empty line, so the break moves to the
        // first blank after the first word.
        if (cut == std::string_view::npos || cut <= indent) cut = line.find(' ', indent);
        // A single word wider than the width is kept whole on its line.
        if (cut == std::string_view::npos) break;
        size_t end = cut;
        while (end > 0 && line[end - 1] == ' ')
            --end;
        size_t resume = cut;
        while (resume < line.size() && line[resume] == ' ')
            ++resume;
        out->append(line.substr(0, end));
        line.remove_prefix(resume);
        // Later lines begin at a word because the blanks at the break were skipped, so the
        // indentation applies only to the first line.
        indent = 0;
        // Blanks at the end of the line are dropped without adding an empty line.
        if (line.empty()) return;
        out->push_back('\n');
    }
    out->append(line);
}

}  // namespace

std::string WrapText(std::string_view text, int width) {
    const size_t columns = static_cast<size_t>(width < 10 ? 10 : width);
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const std::string line =
            ExpandTabs(text.substr(start, end == std::string_view::npos ? end : end - start));
        WrapLine(line, columns, &out);
        if (end == std::string_view::npos) break;
        // Puts back the "\n" that separated the input lines; a text ending in "\n" therefore still
        // ends in one.
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

}  // namespace sp
