// Durable changes and the folder lock on Windows: FlushFileBuffers, MoveFileExA
// written through, and a named mutex per folder.
#include <windows.h>

#include <cctype>
#include <cstdio>

#include "platform/failure_record.h"
#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "platform/win32/hex_text.h"

namespace sp::platform {

namespace {

HANDLE Handle(const File& file) {
    return reinterpret_cast<HANDLE>(file.native());
}

// The mutex name of a folder: its full path, upper-cased, hashed (FNV-1a), so
// that every spelling of one folder gives one name.
std::string MutexName(const std::string& folder) {
    char full[32768];
    const DWORD length = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
    std::string path = length > 0 && length < sizeof full ? std::string(full, length) : folder;
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    uint64_t hash = 1469598103934665603ull;
    for (char c : path) {
        const char upper =
            c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        hash = (hash ^ static_cast<unsigned char>(upper)) * 1099511628211ull;
    }
    return "selfpatch-folder-" + HexText(hash, 16);
}

}  // namespace

File OpenForAppending(const std::string& path) {
    if (!AllowChange("append " + path)) return File();
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(h));
}

bool FlushFile(const File& file) {
    if (!TraceFlush("flush file")) return true;
    return file.IsOpen() && FlushFileBuffers(Handle(file)) != 0;
}

bool FlushFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!TraceFlush("flush " + path)) continue;
        // Flushing needs write access, which a read-only file (the backup copy of
        // a read-only original) gives only while the attribute is off.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        const bool read_only =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
        if (read_only) SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool flushed = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (read_only) SetFileAttributesA(path.c_str(), attributes);
        if (!flushed) return false;
    }
    return true;
}

bool FlushFolder(const std::string&) {
    return true;  // renames are written through (RenameOver)
}

void AllowReplacing(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

bool RenameOver(const std::string& from, const std::string& to) {
    if (!AllowChange("rename " + from + " " + to)) return false;
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;
        return RecordFailure("list", folder, FailureCause::kSystem, static_cast<int>(error));
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileA(search, &found));
    // The search ends at its last entry and on an error alike.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error == ERROR_NO_MORE_FILES) return true;
    names->clear();
    return RecordFailure("list", folder, FailureCause::kSystem, static_cast<int>(error));
}

void FolderLock::Release() {
    if (native_ == -1) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(native_);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    native_ = -1;
}

bool LockFolder(const std::string& folder, FolderLock* lock) {
    lock->Release();
    if (!FolderExists(folder)) return false;
    const std::string name = MutexName(folder);
    // Every session sees a global name; where it may not be made, this session's.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
    if (mutex == nullptr) mutex = CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str());
    if (mutex == nullptr) return false;
    // A mutex that another holder left without releasing (it ended) is ours now.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return false;
    }
    lock->native_ = reinterpret_cast<intptr_t>(mutex);
    return true;
}

}  // namespace sp::platform
