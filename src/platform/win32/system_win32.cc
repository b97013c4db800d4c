// The program, attributes, times, folders, registry, INI files, shell and time on
// Windows, through the Win32 A-functions.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "platform/win32/hex_text.h"
#include "platform/win32/own_program.h"

namespace sp::platform {

namespace {

// The program's own path, wide, and the stand-in name given for it when the
// code page cannot write it (own_program.h); empty otherwise.
struct OwnProgram {
    std::wstring wide;
    std::string stand_in;
};

OwnProgram& Own() {
    static OwnProgram own;
    return own;
}

}  // namespace

bool OwnProgramPath(std::string* path) {
    // GetModuleFileNameW truncates silently; grow until the whole path fits.
    std::wstring wide;
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::vector<wchar_t> buffer(size);
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (n == 0) return false;
        if (n < size) {
            wide.assign(buffer.data(), n);
            break;
        }
        if (size >= 0x10000) return false;
    }
    // Under the UTF-8 code page every name converts; under another one a name
    // it lacks comes out with '?' in place of what it lacks.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL lossy = FALSE;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_ACP, flags, wide.c_str(), length, nullptr, 0,
                                          utf8 ? nullptr : "?", utf8 ? nullptr : &lossy);
    if (bytes <= 0) return false;
    std::string ansi(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.c_str(), length, &ansi[0], bytes, utf8 ? nullptr : "?",
                        utf8 ? nullptr : &lossy);
    if (lossy) Own() = {wide, ansi};
    *path = ansi;
    return true;
}

HANDLE OpenOwnProgramByStandInName(const std::string& path, DWORD access, DWORD share) {
    const OwnProgram& own = Own();
    if (own.stand_in.empty() || path != own.stand_in) return INVALID_HANDLE_VALUE;
    return CreateFileW(own.wide.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool ListedFileSize64(const std::string& path, uint64_t* size) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    *size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    return true;
}

uint32_t GetAttributes(const std::string& path) {
    return GetFileAttributesA(path.c_str());
}

uint32_t PermissionBits(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? kInvalidAttributes
                                                 : attributes & FILE_ATTRIBUTE_READONLY;
}

bool SetPermissionBits(const std::string& path, uint32_t bits) {
    if (!AllowChange("attributes " + path)) return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    const DWORD wanted =
        (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) | (bits & FILE_ATTRIBUTE_READONLY);
    return wanted == attributes || SetFileAttributesA(path.c_str(), wanted) != 0;
}

bool SetAttributes(const std::string& path, uint32_t attributes) {
    if (!AllowChange("attributes " + path)) return false;
    return SetFileAttributesA(path.c_str(), attributes) != 0;
}

bool SetEntryAttributes(const std::string& path, uint32_t external_attributes,
                        uint16_t /*version_made_by*/) {
    if (!AllowChange("attributes " + path)) return false;
    if (SetFileAttributesA(path.c_str(), external_attributes)) return true;
    // Archives made on Unix carry a permission mode in the upper half, which the
    // call may refuse; their low byte still holds the file's attributes.
    return SetFileAttributesA(path.c_str(), external_attributes & 0xFF) != 0;
}

namespace {

FileTime FromFiletime(const FILETIME& ft) {
    FileTime t;
    t.value = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return t;
}

FILETIME ToFiletime(FileTime t) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t.value);
    ft.dwHighDateTime = static_cast<DWORD>(t.value >> 32);
    return ft;
}

}  // namespace

bool CalendarToFileTime(const CalendarTime& c, FileTime* out) {
    if (c.year < 0 || c.year > 0xFFFF || c.month < 0 || c.month > 0xFFFF || c.day < 0 ||
        c.day > 0xFFFF || c.hour < 0 || c.hour > 0xFFFF || c.minute < 0 || c.minute > 0xFFFF ||
        c.second < 0 || c.second > 0xFFFF)
        return false;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(c.year);
    st.wMonth = static_cast<WORD>(c.month);
    st.wDay = static_cast<WORD>(c.day);
    st.wHour = static_cast<WORD>(c.hour);
    st.wMinute = static_cast<WORD>(c.minute);
    st.wSecond = static_cast<WORD>(c.second);
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return false;
    *out = FromFiletime(ft);
    return true;
}

bool LocalToUniversal(FileTime local, FileTime* utc) {
    FILETIME in = ToFiletime(local), out;
    if (!LocalFileTimeToFileTime(&in, &out)) return false;
    *utc = FromFiletime(out);
    return true;
}

bool SetFileTimes(const File& file, FileTime time) {
    if (!AllowChange("times")) return false;
    if (TakeFault(nullptr, &Faults().fail_set_times)) return false;
    if (!file.IsOpen()) return false;
    FILETIME ft = ToFiletime(time);
    return SetFileTime(reinterpret_cast<HANDLE>(file.native()), &ft, nullptr, &ft) != 0;
}

bool GetLastWriteTime(const std::string& path, FileTime* time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    *time = FromFiletime(data.ftLastWriteTime);
    return true;
}

bool TakeOwnerOf(const std::string&, const std::string&) {
    return true;
}

bool CopyFileOver(const std::string& from, const std::string& to) {
    if (!AllowChange("copy " + from + " " + to)) return false;
    if (TakeFault(&Faults().skip_copies, &Faults().fail_copies)) return false;
    if (CopyFileA(from.c_str(), to.c_str(), FALSE) != 0) return true;
    // A copy that failed half-way (a full disk) leaves nothing behind.
    if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
        DeleteFileA(to.c_str());
    return false;
}

bool LinkOrCopyFile(const std::string& from, const std::string& to) {
    // A link would share the original's attributes, which are cleared before it
    // is replaced or removed: a copy keeps them.
    return CopyFileOver(from, to);
}

bool CreateFolder(const std::string& path) {
    if (!AllowChange("mkdir " + path)) return false;
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool RemoveEmptyFolder(const std::string& path) {
    if (!AllowChange("rmdir " + path)) return false;
    return RemoveDirectoryA(path.c_str()) != 0;
}

bool MoveFolder(const std::string& from, const std::string& to, std::string* reason) {
    if (!AllowChange("move " + from + " " + to)) return false;
    // The shell wants both lists ended by two zero bytes.
    std::string source = from + '\0', target = to + '\0';
    SHFILEOPSTRUCTA op = {};
    op.wFunc = FO_MOVE;
    op.pFrom = source.c_str();
    op.pTo = target.c_str();
    op.fFlags = FOF_SILENT | FOF_ALLOWUNDO | FOF_RENAMEONCOLLISION | FOF_NOCONFIRMMKDIR;
    const int status = SHFileOperationA(&op);
    if (status == 0 && !op.fAnyOperationsAborted) return true;
    if (reason != nullptr) {
        *reason = status == 0 ? "the move was cancelled"
                              : "shell error 0x" + HexText(static_cast<unsigned>(status), 1, true);
    }
    return false;
}

bool CreateUniqueTempFile(const std::string& folder, std::string* path) {
    if (!AllowChange("create-temp " + folder)) return false;
    char buffer[MAX_PATH];
    if (GetTempFileNameA(folder.c_str(), "wz", 0, buffer) == 0) return false;
    *path = buffer;
    return true;
}

bool ReadRegistryString(RegistryRoot root, const std::string& subkey, const std::string& value_name,
                        std::string* out) {
    HKEY base = HKEY_LOCAL_MACHINE;
    switch (root) {
        case RegistryRoot::kClassesRoot:
            base = HKEY_CLASSES_ROOT;
            break;
        case RegistryRoot::kCurrentUser:
            base = HKEY_CURRENT_USER;
            break;
        case RegistryRoot::kLocalMachine:
            base = HKEY_LOCAL_MACHINE;
            break;
        case RegistryRoot::kUsers:
            base = HKEY_USERS;
            break;
    }
    // The 32-bit view in both builds: on 64-bit Windows that is where the
    // applications' own 32-bit installers write (HKLM\Software\WOW6432Node),
    // and what the installer has always read.
    HKEY key;
    if (RegOpenKeyExA(base, subkey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    const char* name = value_name.c_str();
    bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              type == REG_SZ;
    std::vector<char> buffer(size + 1, '\0');
    if (ok) {
        ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                              &size) == ERROR_SUCCESS &&
             type == REG_SZ;
    }
    RegCloseKey(key);
    if (!ok) return false;
    out->assign(buffer.data());  // up to the first zero byte
    return true;
}

std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key) {
    char buffer[2048];
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer, sizeof buffer, file.c_str());
    return buffer;
}

namespace {

// What the shell shows for a call (an error, a choice of program, an elevation
// prompt) belongs to this window: it stays in front of it and keeps it from
// input while it shows, never lost behind it.
HWND shell_owner = nullptr;

}  // namespace

void SetShellOwnerWindow(intptr_t window) {
    shell_owner = reinterpret_cast<HWND>(window);
}

bool OpenWithShell(const std::string& target) {
    return reinterpret_cast<INT_PTR>(ShellExecuteA(shell_owner, "open", target.c_str(), nullptr,
                                                   nullptr, SW_SHOWNORMAL)) > 32;
}

std::string SystemText(int code) {
    if (code == 0) return std::string();
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    return length > 0 ? std::string(text) : "error " + std::to_string(code);
}

bool StartProgram(const std::string& path, const std::string& working_folder, std::string* reason) {
    SetLastError(0);
    const INT_PTR code = reinterpret_cast<INT_PTR>(ShellExecuteA(
        shell_owner, "open", path.c_str(), nullptr, working_folder.c_str(), SW_SHOWNORMAL));
    if (code > 32) return true;
    // The small codes (file or path not found, access denied, bad format) are
    // the system's error numbers; the others leave theirs in the last error.
    DWORD error = GetLastError();
    if (error == 0) error = static_cast<DWORD>(code);
    *reason = error == 0 ? "error 0" : SystemText(static_cast<int>(error));
    // Some texts name the file as "%1" ("%1 is not a valid Win32 application").
    for (size_t at = reason->find("%1"); at != std::string::npos;
         at = reason->find("%1", at + path.size()))
        reason->replace(at, 2, path);
    return false;
}

std::string UserTempFolder() {
    char path[MAX_PATH + 1] = "";
    const DWORD length = GetTempPathA(sizeof path, path);
    std::string folder = length > 0 && length < sizeof path ? std::string(path, length) : ".";
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

ElevatedStart StartElevated(const std::string& program, const std::string& arguments,
                            intptr_t* process) {
    SHELLEXECUTEINFOA start{};
    start.cbSize = sizeof start;
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    start.hwnd = shell_owner;
    start.lpVerb = Faults().elevate_plainly ? "open" : "runas";
    start.lpFile = program.c_str();
    start.lpParameters = arguments.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&start) || start.hProcess == nullptr)
        return GetLastError() == ERROR_CANCELLED ? ElevatedStart::kDeclined
                                                 : ElevatedStart::kUnavailable;
    *process = reinterpret_cast<intptr_t>(start.hProcess);
    return ElevatedStart::kStarted;
}

bool WaitForProgram(intptr_t process, int milliseconds, int* exit_code) {
    const HANDLE handle = reinterpret_cast<HANDLE>(process);
    if (WaitForSingleObject(handle, static_cast<DWORD>(milliseconds)) == WAIT_TIMEOUT) return false;
    DWORD code = 1;
    if (!GetExitCodeProcess(handle, &code)) code = 1;
    CloseHandle(handle);
    *exit_code = static_cast<int>(code);
    return true;
}

std::string LocalDateTimeText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char date[128] = "", clock[128] = "";
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, sizeof date);
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &now, nullptr, clock, sizeof clock);
    return std::string(date) + " " + clock;
}

}  // namespace sp::platform
