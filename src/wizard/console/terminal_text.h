// Texts made fit for a terminal. The package's texts are 8-bit strings: text that
// is valid UTF-8 is taken as UTF-8, anything else as Windows-1252, the code page
// in which such packages are written. The terminal gets UTF-8 with "\n" line
// ends and without control characters, so that no text from a package can move
// the cursor or change the terminal's settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sp {

// Erases the rest of the line from the cursor (a terminal's ESC [ K).
constexpr char kClearToEnd[] = "\x1b[K";

// Appends the UTF-8 form of `code_point`; surrogates and values past U+10FFFF
// become U+FFFD.
void AppendUtf8(uint32_t code_point, std::string* out);

// The Unicode character of a Windows-1252 byte; U+FFFD for the five bytes that
// code page leaves undefined.
uint32_t Cp1252ToUnicode(uint8_t byte);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` as UTF-8 for the terminal: decoded as described above; CR LF and a lone
// CR become "\n"; tabs stay; other control characters (C0, DEL and C1) are
// dropped.
std::string DisplayText(std::string_view text);

// A line as typed on the terminal without what the keys that do not type (arrows,
// Escape, function keys, Ctrl-letters) put into it: escape sequences (ESC [ ...
// final, ESC O x, ESC x, a lone ESC) and the other control characters are dropped;
// tabs stay.
std::string WithoutTerminalKeys(std::string_view line);

// A button or radio caption as shown: "&&" gives "&", any other "&" (the mark of
// the mnemonic letter) is dropped.
std::string WithoutMnemonics(std::string_view caption);

// The number of columns that UTF-8 `text` takes, counted one per character.
size_t TextColumns(std::string_view text);

// The first `columns` characters of UTF-8 `text` (all of it when it is shorter).
std::string FitColumns(std::string_view text, size_t columns);

// Breaks the lines of UTF-8 `text` that are longer than `width` columns at
// blanks, never inside a word: at the last blank that leaves the line within the
// width, or, when the first word alone is wider, at the first blank after it (the
// word stays whole). The blanks at a break are dropped; the indentation of a line
// is kept. Tabs become blanks up to the next multiple of 8 columns first. "\n"
// separates lines. `width` below 10 counts as 10.
std::string WrapText(std::string_view text, int width);

}  // namespace sp
