// Test helpers for installers built by the vendor tool: generated folder pairs,
// and an install that follows the installer's update run (version check over
// old.files, patches, added files, deleted files, deleted folders) with the
// installer's own package reader, patch applier and entry attributes, so that a
// round trip can be checked against the new folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "digest/crypto_utils.h"
#include "package/package.h"
#include "package/unzip.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace sp::test {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const fs::path& path) {
    std::string data;
    platform::ReadWholeFile(path.string(), &data);
    return data;
}

// What a folder holds: relative path ("/" separators) -> content and permission
// bits; folders as paths ending in "/".
struct TreeItem {
    std::string content;
    unsigned perms = 0;
    bool folder = false;
    bool operator==(const TreeItem& o) const {
        return content == o.content && perms == o.perms && folder == o.folder;
    }
};
using Tree = std::map<std::string, TreeItem>;

inline Tree ReadTree(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        TreeItem item;
        item.perms = static_cast<unsigned>(it->status().permissions()) & 0777;
        if (it->is_directory()) {
            item.folder = true;
            item.perms = 0;  // the installer's folders get the default permissions
            tree[rel + "/"] = item;
        } else {
            item.content = ReadFile(it->path());
            tree[rel] = item;
        }
    }
    return tree;
}

inline void CopyTree(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    // fs::copy keeps permissions of files; folders get default ones, which is
    // what the installer's folders get too.
}

// Checks a digest list ("old.files" or "new.files") against `folder`, as the
// version check does. Empty string when all match, else the first failing line.
inline std::string CheckDigestList(const StringList& lines, const fs::path& folder) {
    for (const std::string& line : lines) {
        if (line.size() < 42) return line;
        std::string digest;
        if (DigestFile(DigestAlgorithm::kSha1, (folder / line.substr(41)).string(), &digest) !=
                DigestStatus::kOk ||
            digest != line.substr(0, 40))
            return line;
    }
    return "";
}

// Runs the update of `installer` over `folder`. Empty string on success, else
// what failed.
inline std::string SimulateInstall(const std::string& installer, const fs::path& folder) {
    UpdatePackage package(installer);
    if (!package.Archive()) return "no archive";
    if (!package.HasEntry("install") || !package.HasEntry("messages")) return "texts missing";
    const std::string bad_old = CheckDigestList(package.OldFiles(), folder);
    if (!bad_old.empty()) return "old.files does not match: " + bad_old;

    struct Item {
        unzip::EntryInfo info;
        std::string content;
    };
    std::vector<Item> updates, adds;
    unzip::Archive& archive = *package.Archive();
    for (unzip::Status s = unzip::GoToFirstEntry(archive); s == unzip::Status::kOk;
         s = unzip::GoToNextEntry(archive)) {
        Item item;
        unzip::GetCurrentEntryInfo(archive, &item.info);
        if (item.info.uncompressed_size == 0) continue;
        std::string lower = item.info.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const bool update = lower.rfind("update/", 0) == 0, add = lower.rfind("add/", 0) == 0;
        if (!update && !add) continue;
        item.content.resize(item.info.uncompressed_size);
        if (ReadCurrentEntryInto(archive, &item.content[0], item.info.uncompressed_size) !=
            unzip::Status::kOk)
            return item.info.name + ": unreadable";
        (update ? updates : adds).push_back(std::move(item));
    }
    for (const Item& item : updates) {
        const fs::path target = folder / item.info.name.substr(7);
        std::string old_data;
        if (!platform::ReadWholeFile(target.string(), &old_data))
            return target.string() + ": missing";
        PatchHeader header;
        const auto* bytes = reinterpret_cast<const uint8_t*>(item.content.data());
        if (!ReadPatchHeader(bytes, item.content.size(), &header))
            return item.info.name + ": bad header";
        if (Sha1Hex(old_data) != header.old_digest ||
            static_cast<int64_t>(old_data.size()) != header.old_size)
            return item.info.name + ": old file differs";
        std::string result(static_cast<size_t>(header.new_size), '\0');
        if (ApplyPatch(PatchBytes{bytes, item.content.size()},
                       reinterpret_cast<const uint8_t*>(old_data.data()),
                       reinterpret_cast<uint8_t*>(&result[0]),
                       static_cast<int32_t>(old_data.size())) != PatchOutcome::kApplied ||
            Sha1Hex(result) != header.new_digest)
            return item.info.name + ": patch failed";
        platform::SetAttributes(target.string(), platform::kAttrArchive);
        if (!platform::WriteWholeFile(target.string(), result))
            return target.string() + ": cannot write";
        platform::SetEntryAttributes(target.string(), item.info.external_attributes,
                                     item.info.version_made_by);
    }
    for (const Item& item : adds) {
        const fs::path target = folder / item.info.name.substr(4);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (platform::FileExists(target.string()))
            platform::SetAttributes(target.string(), platform::kAttrArchive);
        if (!platform::WriteWholeFile(target.string(), item.content))
            return target.string() + ": cannot write";
        platform::SetEntryAttributes(target.string(), item.info.external_attributes,
                                     item.info.version_made_by);
    }
    for (const std::string& line : package.DeleteFiles()) {
        const fs::path target = folder / line;
        platform::SetAttributes(target.string(), platform::kAttrArchive);
        if (!platform::RemoveFile(target.string())) return target.string() + ": cannot delete";
    }
    const StringList& dirs = package.DeleteDirs();
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
        if (!platform::RemoveEmptyFolder((folder / *it).string()))
            return *it + ": folder not removed";
    const std::string bad_new = CheckDigestList(package.NewFiles(), folder);
    if (!bad_new.empty()) return "new.files does not match afterwards: " + bad_new;
    return "";
}

}  // namespace sp::test
