// Whether a file's place can be taken, on Windows: a rename over a file opens it
// for deletion, which fails while another program holds it open without sharing
// deletion (a running program, a document kept open). A read-only attribute is
// cleared by the replacement itself (AllowReplacing).
#include <windows.h>

#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"

namespace sp::platform {

PlaceProblem CheckPlace(const std::string& folder, const std::string& path) {
    if (!Faults().locked.empty() && Faults().locked == path) return PlaceProblem::kProtected;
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

}  // namespace sp::platform
