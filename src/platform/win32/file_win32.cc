// Files on Windows, through the Win32 A-functions.
#include <windows.h>

#include <new>

#include "platform/failure_record.h"
#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "platform/win32/own_program.h"

namespace sp::platform {

// Closes the handle at most once: afterwards the File holds kInvalid, so a second call does
// nothing.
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

// Turns the failure value of CreateFileA into a closed File, so callers test IsOpen instead of
// INVALID_HANDLE_VALUE.
File Wrap(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(h));
}

}  // namespace

namespace {

// Each thread's record sits in a slot of the system's thread-local storage: the
// C++ thread_local would bring the runtime's thread support into the stub. A
// thread's record, made at its first failure, stays when the thread ends.
const DWORD failure_slot = TlsAlloc();

}  // namespace

// Gives the calling thread its own record, made at its first use. When no slot could be allocated,
// memory runs out or storing fails, such threads share one static record instead.
Failure& ThreadFailure() {
    static Failure shared;  // without a slot, or without memory for a record
    if (failure_slot == TLS_OUT_OF_INDEXES) return shared;
    auto* failure = static_cast<Failure*>(TlsGetValue(failure_slot));
    if (failure == nullptr) {
        failure = new (std::nothrow) Failure;
        // A record that could not be stored in the slot is freed again; when the allocation itself
        // failed, deleting the null pointer does nothing.
        if (failure == nullptr || !TlsSetValue(failure_slot, failure)) {
            delete failure;
            return shared;
        }
    }
    return *failure;
}

File OpenForReading(const std::string& path) {
    // A planned fault fails the open as a read fault would, and it is recorded like a real
    // failure.
    if (TakeFault(nullptr, &Faults().fail_opens_for_reading)) {
        RecordFailure("open", path, FailureCause::kSystem, ERROR_READ_FAULT);
        return File();
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return Wrap(h);
    const DWORD error = GetLastError();
    h = OpenOwnProgramByStandInName(path, GENERIC_READ, FILE_SHARE_READ);
    if (h != INVALID_HANDLE_VALUE) return Wrap(h);
    // A folder cannot be opened as a file: the system says only that access is denied.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        RecordFailure("open", path, FailureCause::kIsFolder, 0);
    else
        RecordFailure("open", path, FailureCause::kSystem, static_cast<int>(error));
    return File();
}

File CreateForWriting(const std::string& path) {
    if (!AllowChange("create " + path)) return File();
    // A planned create fault returns a closed File without recording a failure, unlike a planned
    // fault when opening for reading.
    if (TakeFault(nullptr, &Faults().fail_creates)) return File();
    return Wrap(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool FileSize64(const File& file, uint64_t* size) {
    LARGE_INTEGER whole;
    if (!file.IsOpen())
        return RecordFailure("size", std::string(), FailureCause::kSystem, ERROR_INVALID_HANDLE);
    if (!GetFileSizeEx(Handle(file), &whole))
        return RecordFailure("size", std::string(), FailureCause::kSystem,
                             static_cast<int>(GetLastError()));
    *size = static_cast<uint64_t>(whole.QuadPart);
    return true;
}

// Keeps only the low 32 bits: a 5 GiB file (0x140000000 bytes) reports 0x40000000.
bool FileSize32(const File& file, uint32_t* size) {
    uint64_t whole = 0;
    if (!FileSize64(file, &whole)) return false;
    *size = static_cast<uint32_t>(whole);
    return true;
}

// The position is set from the start of the file, so only offsets up to 4 GiB minus one can be
// reached.
bool SeekFile(const File& file, uint32_t offset) {
    if (!file.IsOpen()) return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) != 0;
}

// Returns the count of bytes read, 0 at end of file, or -1 after recording the failure. The
// planned fault is checked before the handle, so it fires even on a closed File.
int64_t ReadFileSome(const File& file, void* buffer, uint32_t count) {
    const auto failed = [](DWORD code) {
        RecordFailure("read", std::string(), FailureCause::kSystem, static_cast<int>(code));
        return -1;
    };
    if (TakeFault(nullptr, &Faults().fail_reads)) return failed(ERROR_READ_FAULT);
    if (!file.IsOpen()) return failed(ERROR_INVALID_HANDLE);
    DWORD n = 0;
    if (!ReadFile(Handle(file), buffer, count, &n, nullptr)) return failed(GetLastError());
    return n;
}

// A refused change, a planned fault, a closed File or a failed WriteFile each give -1, and none of
// them records a failure.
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

// This layer makes no links on Windows, so this is FileExists: a folder counts as absent.
bool FileOrLinkExists(const std::string& path) {
    return FileExists(path);
}

bool IsLink(const std::string&) {
    return false;
}

bool ReadLink(const std::string&, std::string*) {
    return false;
}

// The change is still put to AllowChange, but its answer is ignored: creating a link always fails.
bool CreateLink(const std::string&, const std::string& path) {
    AllowChange("link " + path);
    return false;
}

namespace {

// The path of what `path` names, with every reparse point on its way (junctions,
// symbolic links, mount points) resolved; empty when it cannot be opened.
std::string FinalPath(const std::string& path) {
    // Access 0 with backup semantics opens folders as well as files and asks for no read rights.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out(MAX_PATH, '\0');
    DWORD length = GetFinalPathNameByHandleA(h, &out[0], static_cast<DWORD>(out.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When MAX_PATH is too small, the first call returns the size it needs, and the second call
    // gets room for it plus one.
    if (length >= out.size()) {
        out.resize(length + 1);
        length = GetFinalPathNameByHandleA(h, &out[0], static_cast<DWORD>(out.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (length == 0 || length >= out.size()) return std::string();
    out.resize(length);
    // Upper-casing the ASCII letters and dropping trailing backslashes make two spellings of one
    // place compare equal.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    while (out.size() > 1 && out.back() == '\\')
        out.pop_back();
    return out;
}

}  // namespace

// Climbs from `path` to its nearest existing ancestor, because a name not yet made has no final
// path. It then checks that the ancestor resolves to the folder itself or to a place below it.
bool ResolvesInside(const std::string& folder, const std::string& path) {
    const std::string root = FinalPath(folder);
    if (root.empty()) return false;
    std::string existing = path;
    while (GetFileAttributesA(existing.c_str()) == INVALID_FILE_ATTRIBUTES ||
           FinalPath(existing).empty()) {
        const size_t separator = existing.find_last_of("\\/");
        // A path with no separator left, or only a leading one, has no existing ancestor to test,
        // so it counts as outside.
        if (separator == std::string::npos || separator == 0) return false;
        existing.resize(separator);
    }
    const std::string resolved = FinalPath(existing);
    if (resolved == root) return true;
    // The separator check keeps out a sibling that shares the prefix: with root ...\APP,
    // ...\APP2\X is rejected while ...\APP\X is accepted.
    return resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
           resolved[root.size()] == '\\';
}

bool RemoveFile(const std::string& path) {
    if (!AllowChange("remove " + path)) return false;
    return DeleteFileA(path.c_str()) != 0;
}

// Replaces an existing target but, unlike RenameOver, without MOVEFILE_WRITE_THROUGH, so the
// rename need not be on disk when it returns.
bool RenameFile(const std::string& from, const std::string& to) {
    if (!AllowChange("rename " + from + " " + to)) return false;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void PreferLargePages(void*, size_t) {}

}  // namespace sp::platform
