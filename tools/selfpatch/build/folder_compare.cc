/*
 * Walks a folder tree into a FolderSnapshot, keyed by "/"-joined relative path. It records regular
 * files with size, mode and mtime, the folders, and symbolic links with their target text, and it
 * stops with an error text at the first entry it cannot handle. CompareFolders then takes an old
 * and a new snapshot and sorts each path into the added, empty new, changed, link, removed,
 * removed-folder and empty-new-folder lists. It reopens files under the snapshot roots to compare
 * same-size contents, so both trees must still hold what was snapshotted.
 */
#include "build/folder_compare.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "build/file_errors.h"
#include "platform/platform.h"

namespace sp::vendor {

namespace fs = std::filesystem;

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// The file-type bits joined into every recorded mode. They lie above the 07777 permission bits, so
// 0644 becomes 0100644 and the two parts never mix.
constexpr uint32_t kRegularFile = 0100000;

// Reads both files side by side in chunks of up to 1 MiB and compares each pair. It returns false
// when either file cannot be opened or a chunk comes back short, leaving *same unset. Otherwise it
// returns true, with *same false at the first differing chunk. Example: 2,621,440 bytes are read
// as 1,048,576, 1,048,576 and 524,288.
bool SameContent(const std::string& a, const std::string& b, uint64_t size, bool* same) {
    platform::File fa = platform::OpenForReading(a), fb = platform::OpenForReading(b);
    if (!fa.IsOpen() || !fb.IsOpen()) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    uint64_t done = 0;
    while (done < size) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(ba.size(), size - done));
        if (platform::ReadFileFully(fa, ba.data(), want) != want ||
            platform::ReadFileFully(fb, bb.data(), want) != want)
            return false;
        if (std::memcmp(ba.data(), bb.data(), want) != 0) {
            *same = false;
            return true;
        }
        done += want;
    }
    *same = true;
    return true;
}

// True when some path in `made` lies below `folder`. Adding "/" keeps a sibling out: for folder
// "a", lower_bound("a/") finds "a/b.txt", which matches, while "ab", which also sorts after "a/",
// fails the prefix test.
bool HasAnyBelow(const std::set<std::string>& made, const std::string& folder) {
    const std::string prefix = folder + "/";
    const auto it = made.lower_bound(prefix);
    return it != made.end() && it->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Joins with exactly one "/" whether or not the folder has a trailing slash; an empty folder gives
// the relative path unchanged.
std::string JoinPath(const std::string& folder, const std::string& relative) {
    if (folder.empty()) return relative;
    if (folder.back() == '/') return folder + relative;
    return folder + "/" + relative;
}

bool SnapshotFolder(const std::string& root, FolderSnapshot* out, std::string* error) {
    out->root = root;
    out->files.clear();
    out->folders.clear();
    out->links.clear();
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    if (!fs::is_directory(status)) {
        *error = std::make_error_code(std::errc::not_a_directory).message();
        return false;
    }
    std::string base = fs::path(root).string();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // Every error stops the walk: a folder that cannot be listed read as empty
    // would make the update delete what it holds.
    const auto fail = [error](const std::string& relative, const std::string& what,
                              const std::string& reason) {
        *error = (relative.empty() ? std::string() : relative + ": ") + what +
                 (reason.empty() ? std::string() : ": " + reason);
        return false;
    };
    std::vector<std::string> pending = {std::string()};  // folders still to list, relative
    while (!pending.empty()) {
        const std::string inner = pending.back();
        pending.pop_back();
        const std::string folder = inner.empty() ? base : JoinPath(base, inner);
        std::error_code list_ec;
        fs::directory_iterator it(folder, list_ec);
        // Advancing with increment(list_ec) ends the loop at a listing error, which is then
        // reported after the loop instead of being thrown.
        for (const fs::directory_iterator end; !list_ec && it != end; it.increment(list_ec)) {
            const std::string name = it->path().filename().string();
            const std::string relative = inner.empty() ? name : inner + "/" + name;
            const std::string full = JoinPath(base, relative);
            if (name.find('\\') != std::string::npos)
                return fail(relative,
                            "has a backslash in its name, which the package uses as "
                            "separator",
                            std::string());
            // symlink_status does not follow links, so a link is recorded as a link with its
            // target text, even when it points at a folder.
            const fs::file_status entry = fs::symlink_status(full, ec);
            if (ec) return fail(relative, "cannot be examined", ec.message());
            if (fs::is_symlink(entry)) {
                const fs::path text = fs::read_symlink(full, ec);
                if (ec) return fail(relative, "the link cannot be read", ec.message());
                if (text.empty()) return fail(relative, "the link has no target", std::string());
                out->links[relative] = text.string();
                continue;
            }
            if (fs::is_directory(entry)) {
                out->folders.insert(relative);
                pending.push_back(relative);
                continue;
            }
            if (!fs::is_regular_file(entry))
                return fail(relative, "is not a plain file or folder", std::string());
            FileFacts facts;
            facts.size = fs::file_size(full, ec);
            if (ec) return fail(relative, "its size cannot be read", ec.message());
            // Opened now, so that a file the build could not read stops it
            // before anything is written.
            if (!platform::OpenForReading(full).IsOpen())
                return fail(relative, "cannot be opened", FailureReason(platform::LastFailure()));
            facts.mode = kRegularFile | (static_cast<uint32_t>(entry.permissions()) & 07777);
            platform::FileTime written;
            if (!platform::GetLastWriteTime(full, &written))
                return fail(relative, "its time cannot be read", SystemErrorText(errno));
            // Converts 100-nanosecond ticks since 1601 to whole seconds since 1970, truncating: a
            // value 25,000,000 ticks past the constant gives 2. Earlier times leave mtime as
            // FileFacts initialises it.
            if (written.value >= kUnixEpochAsFileTime)
                facts.mtime =
                    static_cast<int64_t>((written.value - kUnixEpochAsFileTime) / 10000000ULL);
            out->files[relative] = facts;
        }
        if (list_ec)
            return fail(inner, inner.empty() ? "cannot be listed" : "its files cannot be listed",
                        list_ec.message());
    }
    return true;
}

// Fills `out` from scratch. It returns false with `error` set when a path switches between a
// folder and a file or link, or when two same-size files cannot both be read.
bool CompareFolders(const FolderSnapshot& old_folder, const FolderSnapshot& new_folder,
                    FolderComparison* out, std::string* error) {
    *out = FolderComparison();
    const auto refuse = [error](const std::string& path, const char* old_kind,
                                const char* new_kind) {
        *error = path + ": is a " + old_kind + " in the old version and a " + new_kind +
                 " in the new one; the installer cannot turn one into the other";
        return false;
    };
    for (const auto& [path, facts] : new_folder.files) {
        if (old_folder.folders.count(path)) return refuse(path, "folder", "file");
        const auto old_it = old_folder.files.find(path);
        if (old_it == old_folder.files.end()) {
            // New, or in place of a link.
            if (facts.size == 0)
                out->empty_new_files.push_back(path);
            else
                out->added.push_back(path);
            continue;
        }
        // Different sizes settle the question without reading. Two empty files count as the same,
        // and only equal non-zero sizes are compared byte by byte.
        bool same = old_it->second.size == facts.size;
        if (same && facts.size > 0 &&
            !SameContent(JoinPath(old_folder.root, path), JoinPath(new_folder.root, path),
                         facts.size, &same)) {
            *error = path + ": cannot be read in both versions to compare them";
            return false;
        }
        // A file whose permissions alone changed is shipped too (as a patch that
        // keeps the content), so that it ends with the new attributes.
        if (!same || ((old_it->second.mode ^ facts.mode) & 07777) != 0)
            out->changed.push_back(path);
    }
    for (const auto& [path, text] : new_folder.links) {
        if (old_folder.folders.count(path)) return refuse(path, "folder", "link");
        const auto old_it = old_folder.links.find(path);
        // A link is shipped when it is new, replaces an old file, or points at different text than
        // before.
        if (old_it == old_folder.links.end() || old_it->second != text) out->links.push_back(path);
    }
    for (const auto& [path, facts] : old_folder.files) {
        (void)facts;
        if (new_folder.folders.count(path)) return refuse(path, "file", "folder");
        if (!new_folder.files.count(path) && !new_folder.links.count(path))
            out->removed.push_back(path);
    }
    for (const auto& [path, text] : old_folder.links) {
        (void)text;
        if (new_folder.folders.count(path)) return refuse(path, "link", "folder");
        if (!new_folder.files.count(path) && !new_folder.links.count(path))
            out->removed.push_back(path);
    }
    // Removed files and links come from two maps, each in its own order, so they are merged by
    // sorting: file "b" and link "a" would otherwise come out as "b", "a".
    std::sort(out->removed.begin(), out->removed.end());
    for (const std::string& folder : old_folder.folders)
        if (!new_folder.folders.count(folder)) out->removed_folders.push_back(folder);
    // A new folder comes into being as the folder of what is added into it; one
    // with nothing new inside is made by itself.
    std::set<std::string> made(out->added.begin(), out->added.end());
    made.insert(out->links.begin(), out->links.end());
    made.insert(out->empty_new_files.begin(), out->empty_new_files.end());
    // A new folder is listed only when no added file, link or empty file lies anywhere below it,
    // so a new folder that holds only new empty folders is listed along with them.
    for (const std::string& folder : new_folder.folders)
        if (!old_folder.folders.count(folder) && !HasAnyBelow(made, folder))
            out->empty_new_folders.push_back(folder);
    return true;
}

}  // namespace sp::vendor
