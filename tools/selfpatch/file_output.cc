#include "file_output.h"

#include <algorithm>

#include "platform/platform.h"

namespace sp::vendor {

namespace {
std::string PartialName(const std::string& path) {
    return path + ".selfpatch-partial";
}
}  // namespace

bool WritePartial(const std::string& path, std::string_view data) {
    const std::string temp = PartialName(path);
    platform::File file = platform::CreateForWriting(temp);
    bool ok = file.IsOpen();
    size_t done = 0;
    while (ok && done < data.size()) {
        const uint32_t chunk =
            static_cast<uint32_t>(std::min<size_t>(data.size() - done, 1u << 30));
        const int64_t written = platform::WriteFileSome(file, data.data() + done, chunk);
        if (written <= 0)
            ok = false;
        else
            done += static_cast<size_t>(written);
    }
    file.Close();
    if (!ok) platform::RemoveFile(temp);
    return ok;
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
