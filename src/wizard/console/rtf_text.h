// The plain text of a rich text (RTF) document, as a terminal can show the
// license and the release notes: paragraphs and line breaks as "\n", tabs and
// cells as "\t", the special characters (quotes, dashes, bullets, non-breaking
// space) as themselves, "\'hh" escapes and 8-bit characters read in the ANSI
// code page (Windows-1252), "\u" characters with their fallback skipped.
// Destinations that hold no text for the reader (font, colour and style tables,
// document information, pictures, objects, headers and footers, field
// instructions, and every "\*" destination) are skipped; unknown control words
// are ignored. Reading stops where the outermost group closes.
//
// Any input is safe: every read is bounded by the input, nesting beyond a fixed
// depth no longer keeps its own state, and "\bin" never skips past the end.
#pragma once

#include <string>
#include <string_view>

namespace sp {

// True when `text` is a rich text document: "{\rtf" after optional blanks or line
// ends.
bool LooksLikeRtf(std::string_view text);

// The plain text of `rtf` in UTF-8, with "\n" line ends. A text that is not rich
// text is returned unchanged.
std::string RtfToText(std::string_view rtf);

}  // namespace sp
