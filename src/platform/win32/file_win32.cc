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

bool RemoveFile(const std::string& path) {
    if (!AllowChange("remove " + path)) return false;
    return DeleteFileA(path.c_str()) != 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (!AllowChange("rename " + from + " " + to)) return false;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace sp::platform
