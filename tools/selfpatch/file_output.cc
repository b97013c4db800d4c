#include "file_output.h"

#include "platform/platform.h"

namespace sp::vendor {

std::string PartialName(const std::string& path) {
    return path + ".selfpatch-partial";
}

bool WritePartial(const std::string& path, std::string_view data) {
    const std::string temp = PartialName(path);
    if (platform::WriteWholeFile(temp, data)) return true;
    platform::RemoveFile(temp);
    return false;
}

bool CommitPartial(const std::string& path) {
    const std::string temp = PartialName(path);
    // The earlier file goes first: renaming over it would make some file
    // systems (ext4) write the new data out at once, which costs more than
    // everything else the tool does with it.
    platform::RemoveFile(path);
    if (platform::RenameFile(temp, path)) return true;
    platform::RemoveFile(temp);
    return false;
}

bool WriteReplacing(const std::string& path, std::string_view data) {
    return WritePartial(path, data) && CommitPartial(path);
}

void RemovePartial(const std::string& path) {
    platform::RemoveFile(PartialName(path));
}

}  // namespace sp::vendor
