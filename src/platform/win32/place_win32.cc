// Whether a file's place can be taken, on Windows: a rename over a file opens it
// for deletion, which fails while another program holds it open without sharing
// deletion (a running program, a document kept open). A read-only attribute is
// cleared by the replacement itself (AllowReplacing).
#include <windows.h>

#include <restartmanager.h>

#include <cstdio>
#include <memory>

#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "platform/win32/hex_text.h"

namespace sp::platform {

PlaceProblem CheckPlace(const std::string& folder, const std::string& path) {
    if (!Faults().locked.empty() && Faults().locked == path) return PlaceProblem::kProtected;
    if (!Faults().in_use.empty() && Faults().in_use == path) return PlaceProblem::kInUse;
    const DWORD held = GetFileAttributesA(folder.c_str());
    if (held == INVALID_FILE_ATTRIBUTES || (held & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return PlaceProblem::kFileInTheWay;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PlaceProblem::kNone;  // a new name
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PlaceProblem::kFolderInTheWay;
    const HANDLE file =
        CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return PlaceProblem::kNone;
    }
    switch (GetLastError()) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return PlaceProblem::kInUse;
        case ERROR_ACCESS_DENIED:
            return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? PlaceProblem::kNone
                                                               : PlaceProblem::kNoPermission;
        case ERROR_WRITE_PROTECT:
            return PlaceProblem::kProtected;
        default:
            return PlaceProblem::kNone;  // the write itself will tell
    }
}

bool MayChangeFolder(const std::string& folder) {
    if (!Faults().no_rights.empty() && Faults().no_rights == folder) return false;
    // A name of its own, never one of the run's temporaries or backup folders.
    const std::string name = "\\selfpatch-" + HexText(GetCurrentProcessId()) + ".probe";
    const HANDLE probe = CreateFileA(
        (folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return true;
    }
    return GetLastError() != ERROR_ACCESS_DENIED;
}

namespace {

// The Restart Manager's calls, from rstrtmgr.dll in the system folder, loaded
// on first use: the program imports nothing more, and names no program where
// the library is missing.
struct RestartManager {
    decltype(&RmStartSession) start;
    decltype(&RmRegisterResources) register_files;
    decltype(&RmGetList) list;
    decltype(&RmEndSession) end;
};

bool LoadRestartManager(RestartManager* manager) {
    char path[MAX_PATH + 16];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    lstrcpyA(path + length, "\\rstrtmgr.dll");
    HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) return false;
    FARPROC calls[4] = {
        GetProcAddress(library, "RmStartSession"), GetProcAddress(library, "RmRegisterResources"),
        GetProcAddress(library, "RmGetList"), GetProcAddress(library, "RmEndSession")};
    for (FARPROC call : calls)
        if (call == nullptr) return false;
    manager->start = reinterpret_cast<decltype(&RmStartSession)>(reinterpret_cast<void*>(calls[0]));
    manager->register_files =
        reinterpret_cast<decltype(&RmRegisterResources)>(reinterpret_cast<void*>(calls[1]));
    manager->list = reinterpret_cast<decltype(&RmGetList)>(reinterpret_cast<void*>(calls[2]));
    manager->end = reinterpret_cast<decltype(&RmEndSession)>(reinterpret_cast<void*>(calls[3]));
    return true;
}

}  // namespace

std::string ProgramsHoldingFile(const std::string& path) {
    if (!Faults().holders.empty()) return Faults().holders;
    static RestartManager manager;
    static const bool loaded = LoadRestartManager(&manager);
    std::string names;
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (!loaded || length <= 0) return names;
    std::unique_ptr<wchar_t[]> file(new wchar_t[static_cast<size_t>(length)]);
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, file.get(), length);
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (manager.start(&session, 0, key) != ERROR_SUCCESS) return names;
    // More programs than these at once are named by none: the box stays short.
    RM_PROCESS_INFO found[12];
    UINT needed = 0;
    UINT count = sizeof found / sizeof found[0];
    DWORD reasons = 0;
    LPCWSTR files[] = {file.get()};
    if (manager.register_files(session, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS ||
        manager.list(session, &needed, &count, found, &reasons) != ERROR_SUCCESS)
        count = 0;
    manager.end(session);
    for (UINT i = 0; i < count; ++i) {
        char name[3 * CCH_RM_MAX_APP_NAME + 1] = "";
        WideCharToMultiByte(CP_ACP, 0, found[i].strAppName, -1, name, sizeof name, nullptr,
                            nullptr);
        if (!names.empty()) names += ", ";
        names += std::string(name) + " (process " +
                 std::to_string(static_cast<unsigned long>(found[i].Process.dwProcessId)) + ")";
    }
    return names;
}

}  // namespace sp::platform
