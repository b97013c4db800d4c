#include "wizard/win32/rich_edit.h"

#include <richedit.h>

#include <algorithm>
#include <cstring>

namespace sp::win32 {

namespace {

constexpr char kRtfHeader[] = "{\\rtf";
// Far more than any log or license text; the default of 32,767 characters would
// silently cut a long run's log.
constexpr LPARAM kTextLimit = 0x7FFFFFFE;
constexpr UINT kUnicodeCodePage = 1200;  // counts characters, a paragraph end as one

struct StreamSource {
    const std::string* data;
    size_t position;
};

DWORD CALLBACK ReadStream(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
    auto* source = reinterpret_cast<StreamSource*>(cookie);
    const size_t left = source->data->size() - source->position;
    const size_t count = wanted > 0 ? std::min(left, static_cast<size_t>(wanted)) : 0;
    std::memcpy(buffer, source->data->data() + source->position, count);
    source->position += count;
    *given = static_cast<LONG>(count);
    return 0;
}

void StreamIn(HWND edit, const std::string& data, WPARAM format) {
    StreamSource source{&data, 0};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = ReadStream;
    SendMessageW(edit, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&stream));
}

// Loads `name` from the system folder only.
HMODULE LoadSystemLibrary(const char* name) {
    HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // A system without the search flags: name the file in the system folder.
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::string path = std::string(folder, length) + "\\" + name;
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

bool LoadRichEditLibrary(RichEditLibrary* library) {
    if (HMODULE module = LoadSystemLibrary("Msftedit.dll")) {
        library->module.Reset(module);
        library->window_class = "RICHEDIT50W";
        return true;
    }
    if (HMODULE module = LoadSystemLibrary("riched20.dll")) {
        library->module.Reset(module);
        library->window_class = "RichEdit20A";
        return true;
    }
    return false;
}

void PrepareRichEdit(HWND edit, bool detect_urls) {
    SendMessageW(edit, EM_EXLIMITTEXT, 0, kTextLimit);
    if (detect_urls) SendMessageW(edit, EM_AUTOURLDETECT, TRUE, 0);
}

void SetRichEditContent(HWND edit, const std::string& content) {
    const bool rtf = content.compare(0, sizeof kRtfHeader - 1, kRtfHeader) == 0;
    StreamIn(edit, content, rtf ? SF_RTF : SF_TEXT);
}

void AppendRichEditText(HWND edit, const std::string& text) {
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, kUnicodeCodePage};
    const LRESULT end =
        SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    CHARRANGE at{};
    at.cpMin = at.cpMax = end > 0 ? static_cast<LONG>(end) : 0;
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
    // Streamed into the empty selection as plain text: markup in a message is
    // never taken as RTF.
    StreamIn(edit, text, SF_TEXT | SFF_SELECTION);
}

std::string RichEditText(HWND edit) {
    GETTEXTLENGTHEX length{GTL_NUMBYTES | GTL_PRECISE | GTL_USECRLF, CP_ACP};
    const LRESULT bytes =
        SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    if (bytes <= 0 || bytes >= kTextLimit) return std::string();
    std::string text(static_cast<size_t>(bytes) + 1, '\0');
    GETTEXTEX request{};
    request.cb = static_cast<DWORD>(text.size());
    request.flags = GT_USECRLF;
    request.codepage = CP_ACP;
    SendMessageW(edit, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                 reinterpret_cast<LPARAM>(&text[0]));
    text.resize(std::strlen(text.c_str()));
    return text;
}

void SetRichEditFormat(HWND edit, const char* face, int height_twips, COLORREF color) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_FACE;
    MultiByteToWideChar(CP_ACP, 0, face, -1, format.szFaceName, LF_FACESIZE);
    format.szFaceName[LF_FACESIZE - 1] = 0;
    if (height_twips > 0) {
        format.dwMask |=
            CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
        format.yHeight = height_twips;
        format.crTextColor = color;
        format.dwEffects = 0;
    }
    SendMessageW(edit, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
    SendMessageW(edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
}

}  // namespace sp::win32
