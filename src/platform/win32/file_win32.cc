// Files on Windows, through the Win32 A-functions.
#include <windows.h>

#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "platform/win32/own_program.h"

namespace sp::platform {

void File::Close() {
    if (native_ != kInvalid) {
        CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = kInvalid;
    }
}

namespace {

HANDLE Handle(const File& file) {
    return reinterpret_cast<HANDLE>(file.native());
}

File Wrap(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(h));
}

}  // namespace

File OpenForReading(const std::string& path) {
    if (TakeFault(nullptr, &Faults().fail_opens_for_reading)) return File();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = OpenOwnProgramByStandInName(path, GENERIC_READ, FILE_SHARE_READ);
    return Wrap(h);
}

File CreateForWriting(const std::string& path) {
    if (!AllowChange("create " + path)) return File();
    if (TakeFault(nullptr, &Faults().fail_creates)) return File();
    return Wrap(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool FileSize32(const File& file, uint32_t* size) {
    if (!file.IsOpen()) return false;
    DWORD low = GetFileSize(Handle(file), nullptr);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *size = low;
    return true;
}

bool SeekFile(const File& file, uint32_t offset) {
    if (!file.IsOpen()) return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) != 0;
}

int64_t ReadFileSome(const File& file, void* buffer, uint32_t count) {
    if (TakeFault(nullptr, &Faults().fail_reads)) return -1;
    DWORD n = 0;
    if (!file.IsOpen() || !ReadFile(Handle(file), buffer, count, &n, nullptr)) return -1;
    return n;
}

int64_t WriteFileSome(const File& file, const void* buffer, uint32_t count) {
    if (!AllowChange("write")) return -1;
    if (TakeFault(&Faults().skip_writes, &Faults().fail_writes)) return -1;
    DWORD n = 0;
    if (!file.IsOpen() || !WriteFile(Handle(file), buffer, count, &n, nullptr)) return -1;
    return n;
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileOrLinkExists(const std::string& path) {
    return FileExists(path);
}

bool IsLink(const std::string&) {
    return false;
}

bool ReadLink(const std::string&, std::string*) {
    return false;
}

bool CreateLink(const std::string&, const std::string& path) {
    AllowChange("link " + path);
    return false;
}

namespace {

// The path of what `path` names, with every reparse point on its way (junctions,
// symbolic links, mount points) resolved; empty when it cannot be opened.
std::string FinalPath(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out(MAX_PATH, '\0');
    DWORD length = GetFinalPathNameByHandleA(h, &out[0], static_cast<DWORD>(out.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= out.size()) {
        out.resize(length + 1);
        length = GetFinalPathNameByHandleA(h, &out[0], static_cast<DWORD>(out.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (length == 0 || length >= out.size()) return std::string();
    out.resize(length);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    while (out.size() > 1 && out.back() == '\\')
        out.pop_back();
    return out;
}

}  // namespace

bool ResolvesInside(const std::string& folder, const std::string& path) {
    const std::string root = FinalPath(folder);
    if (root.empty()) return false;
    std::string existing = path;
    while (GetFileAttributesA(existing.c_str()) == INVALID_FILE_ATTRIBUTES ||
           FinalPath(existing).empty()) {
        const size_t separator = existing.find_last_of("\\/");
        if (separator == std::string::npos || separator == 0) return false;
        existing.resize(separator);
    }
    const std::string resolved = FinalPath(existing);
    if (resolved == root) return true;
    return resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
           resolved[root.size()] == '\\';
}

bool RemoveFile(const std::string& path) {
    if (!AllowChange("remove " + path)) return false;
    return DeleteFileA(path.c_str()) != 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (!AllowChange("rename " + from + " " + to)) return false;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace sp::platform
