#include "build/file_output.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "build/file_errors.h"
#include "platform/platform.h"

namespace sp::vendor {

namespace {

// Keeps the error of the call that just failed, before a clean-up changes errno.
void TakeReason(std::string* reason) {
    if (reason) *reason = SystemErrorText(errno);
}

}  // namespace

std::string PartialName(const std::string& path) {
    return path + ".selfpatch-partial";
}

bool WritePartial(const std::string& path, std::string_view data, std::string* reason) {
    const std::string temp = PartialName(path);
    errno = 0;
    if (platform::WriteWholeFile(temp, data)) return true;
    TakeReason(reason);
    platform::RemoveFile(temp);
    return false;
}

bool CommitPartial(const std::string& path, std::string* reason) {
    const std::string temp = PartialName(path);
    // The earlier file goes first: renaming over it would make some file
    // systems (ext4) write the new data out at once, which costs more than
    // everything else the tool does with it.
    platform::RemoveFile(path);
    errno = 0;
    if (platform::RenameFile(temp, path)) return true;
    TakeReason(reason);
    platform::RemoveFile(temp);
    return false;
}

bool WriteReplacing(const std::string& path, std::string_view data, std::string* reason) {
    return WritePartial(path, data, reason) && CommitPartial(path, reason);
}

void RemovePartial(const std::string& path) {
    platform::RemoveFile(PartialName(path));
}

bool IsSameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace sp::vendor
