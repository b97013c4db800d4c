#include "wizard/win32/rich_edit.h"

#include <richedit.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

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

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code page of the RTF's 8-bit text where its font table names no character
// set of its own (\fcharset): the one its header declares (\ansicpgN), else
// Windows-1252, which \ansi (the default) stands for. 0 where the fonts say, or
// for a code page that this system does not know.
UINT DeclaredCodePage(const std::string& rtf) {
    if (rtf.find("\\fcharset") != std::string::npos) return 0;
    const size_t at = rtf.find("\\ansicpg");
    if (at == std::string::npos) return 1252;
    UINT code_page = 0;
    for (size_t i = at + 8; i < rtf.size() && i < at + 14 && rtf[i] >= '0' && rtf[i] <= '9'; ++i)
        code_page = code_page * 10 + static_cast<UINT>(rtf[i] - '0');
    return code_page != 0 && IsValidCodePage(code_page) ? code_page : 0;
}

// Writes the 8-bit text `bytes`, in `code_page`, as RTF Unicode characters.
void AppendAsUnicode(const std::string& bytes, UINT code_page, std::string* out) {
    if (bytes.empty()) return;
    const int count =
        MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(count, 0)), L'\0');
    if (count <= 0 || MultiByteToWideChar(code_page, 0, bytes.data(),
                                          static_cast<int>(bytes.size()), &wide[0], count) != count)
        return;
    for (wchar_t unit : wide) {
        // A group of its own: one fallback character to skip, whatever \ucN says.
        char escape[24];
        wsprintfA(escape, "{\\uc1\\u%d?}", static_cast<int>(static_cast<int16_t>(unit)));
        *out += escape;
    }
}

// RTF whose 8-bit text (raw bytes or \'hh) is read in the code page that it
// declares, not in the program's own (UTF-8 where the manifest asks for it): that
// text becomes Unicode characters, which every code page reads alike.
std::string InDeclaredCodePage(const std::string& rtf) {
    const UINT code_page = DeclaredCodePage(rtf);
    if (code_page == 0) return rtf;
    std::string out, run;
    out.reserve(rtf.size());
    for (size_t i = 0; i < rtf.size();) {
        const char c = rtf[i];
        if (c == '\\' && i + 3 < rtf.size() && rtf[i + 1] == '\'' && HexDigit(rtf[i + 2]) >= 0 &&
            HexDigit(rtf[i + 3]) >= 0) {
            run += static_cast<char>(HexDigit(rtf[i + 2]) * 16 + HexDigit(rtf[i + 3]));
            i += 4;
            continue;
        }
        if (static_cast<uint8_t>(c) >= 0x80) {
            run += c;
            ++i;
            continue;
        }
        AppendAsUnicode(run, code_page, &out);
        run.clear();
        // A backslash and the character after it go together ("\\", "\{").
        const size_t length = c == '\\' && i + 1 < rtf.size() ? 2 : 1;
        out.append(rtf, i, length);
        i += length;
    }
    AppendAsUnicode(run, code_page, &out);
    return out;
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
    if (content.compare(0, sizeof kRtfHeader - 1, kRtfHeader) == 0)
        StreamIn(edit, InDeclaredCodePage(content), SF_RTF);
    else
        StreamIn(edit, content, SF_TEXT);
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
