// The rich edit controls of the wizard (license, release notes, details log):
// loading their library safely, filling them, appending to them and reading
// their text back as 8-bit text in the system's code page.
#pragma once

#include <windows.h>

#include <string>

#include "wizard/win32/win32_handles.h"

namespace sp::win32 {

// The rich edit library that provides the rich edit controls.
struct RichEditLibrary {
    UniqueModule module;
    const char* window_class = nullptr;  // "RICHEDIT50W" or "RichEdit20A"
};

// Loads the rich edit library (Msftedit.dll, else riched20.dll) from the system
// folder only, never from the program's folder or the search path. False when
// neither can be loaded.
bool LoadRichEditLibrary(RichEditLibrary* library);

// Sets the common options of a wizard rich edit: no limit on the amount of text
// (the details log of a long run is large), and URL detection when asked for.
void PrepareRichEdit(HWND edit, bool detect_urls);

// Replaces the whole content: text that begins with the RTF header "{\rtf" is
// taken as rich text, anything else as plain text. Rich text whose font table
// names no character set has its 8-bit text read in the code page that its
// header declares (\ansicpgN, else Windows-1252), whatever the program's own
// code page.
void SetRichEditContent(HWND edit, const std::string& content);

// Puts `text` as plain text (never as RTF markup) after the last character.
void AppendRichEditText(HWND edit, const std::string& text);

// The whole text, 8-bit in the system's code page, with CR LF line breaks.
std::string RichEditText(HWND edit);

// Sets the character format of the whole text, and of text added later: the face
// and, when `height_twips` is positive, the height, the colour and no bold,
// italic, underline or strike-out.
void SetRichEditFormat(HWND edit, const char* face, int height_twips, COLORREF color);

}  // namespace sp::win32
