/*
 * Records two folder trees and works out the update between them. SnapshotFolder walks a root
 * once, keeping each plain file's size, permission bits and write time, each folder, and each
 * symbolic link's target text, all under paths relative to the root with "/" separators.
 * CompareFolders then matches two such snapshots path by path, reading contents only where the
 * sizes agree, and sorts the paths into the lists the builder uses to patch, add, delete or warn.
 */
#include "folder_compare.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace sp::vendor {

namespace fs = std::filesystem;

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// The file-type bits st_mode uses for a regular file, joined below with the permission bits.
constexpr uint32_t kRegularFile = 0100000;

// False only when either file cannot be opened or read in full; otherwise true, with `same`
// telling whether the first `size` bytes agree. Reads go in 1 MiB pieces and stop at the first
// piece that differs, so equal 2.5 MiB files take reads of 1, 1 and 0.5 MiB.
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

// Paths starting with "folder/" are contiguous in the sorted set, and the first of them is the
// prefix's lower bound: for folder "a" and made {"a/x", "ab"} the bound is "a/x", since "/" sorts
// before "b". Paths at any depth below count.
bool HasAnyBelow(const std::set<std::string>& made, const std::string& folder) {
    const std::string prefix = folder + "/";
    const auto it = made.lower_bound(prefix);
    return it != made.end() && it->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// An empty folder leaves the relative path as is, and a trailing "/" is not doubled.
std::string JoinPath(const std::string& folder, const std::string& relative) {
    if (folder.empty()) return relative;
    if (folder.back() == '/') return folder + relative;
    return folder + "/" + relative;
}

bool SnapshotFolder(const std::string& root, FolderSnapshot* out, std::string* error) {
    out->root = root;
    out->files.clear();
    out->folders.clear();
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (ec) {
        *error = root + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(status)) {
        *error = root + ": " + std::make_error_code(std::errc::not_a_directory).message();
        return false;
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        *error = root + ": cannot be listed: " + ec.message();
        return false;
    }
    // Trailing slashes are trimmed so that cutting base.size() + 1 characters drops exactly the
    // root and one separator: with root "pkg/", "pkg/bin/x" becomes "bin/x".
    std::string base = fs::path(root).string();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    for (; it != end; it.increment(ec)) {
        if (ec) {
            *error = root + ": cannot be listed completely (" + ec.message() + ")";
            return false;
        }
        const std::string full = it->path().string();
        std::string relative = full.substr(base.size() + 1);
        if (relative.find('\\') != std::string::npos) {
            *error = full + ": has a backslash in its name, which the package uses as separator";
            return false;
        }
        // symlink_status looks at the entry itself, so a link is recorded as a link, not as what
        // it points to.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            *error = full + ": cannot be examined (" + ec.message() + ")";
            return false;
        }
        if (fs::is_symlink(status)) {
            const fs::path text = fs::read_symlink(it->path(), ec);
            if (ec || text.empty()) {
                *error = full + ": the link cannot be read (" + ec.message() + ")";
                return false;
            }
            out->links[relative] = text.string();
            continue;
        }
        if (fs::is_directory(status)) {
            out->folders.insert(relative);
            continue;
        }
        if (!fs::is_regular_file(status)) {
            *error = full + ": is not a plain file or folder";
            return false;
        }
        FileFacts facts;
        facts.size = it->file_size(ec);
        if (ec) {
            *error = full + ": its size cannot be read";
            return false;
        }
        // Only the 07777 bits (permissions plus setuid, setgid and sticky) are kept from the
        // status, under the regular-file type.
        facts.mode = kRegularFile | (static_cast<uint32_t>(status.permissions()) & 07777);
        platform::FileTime written;
        // The write time goes from 100-nanosecond steps to whole seconds since 1970; a time before
        // 1970, or one that cannot be read, leaves mtime at 0.
        if (platform::GetLastWriteTime(full, &written) && written.value >= kUnixEpochAsFileTime)
            facts.mtime =
                static_cast<int64_t>((written.value - kUnixEpochAsFileTime) / 10000000ULL);
        out->files[relative] = facts;
    }
    return true;
}

// Walks new files, new links, old files and old links in that order, returning false at the first
// path that is a folder on one side and a file or link on the other.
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
        // Equal sizes of zero count as the same without opening either file.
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
        // A link is listed when it is new or its target text differs; one that replaces an old
        // file lands here and, since the path still exists in the new folder, not in removed.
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
    // Removed paths come from two sorted maps appended one after the other, so they are sorted
    // again; the other lists already follow their sources' order.
    std::sort(out->removed.begin(), out->removed.end());
    for (const std::string& folder : old_folder.folders)
        if (!new_folder.folders.count(folder)) out->removed_folders.push_back(folder);
    // A new folder comes into being as the folder of what is added into it; one
    // with nothing new inside is made by itself.
    std::set<std::string> made(out->added.begin(), out->added.end());
    made.insert(out->links.begin(), out->links.end());
    made.insert(out->empty_new_files.begin(), out->empty_new_files.end());
    for (const std::string& folder : new_folder.folders)
        if (!old_folder.folders.count(folder) && !HasAnyBelow(made, folder))
            out->empty_new_folders.push_back(folder);
    return true;
}

}  // namespace sp::vendor
