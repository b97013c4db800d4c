// Reading a built installer back with the installer's own reader (src/package):
// what `selfpatch inspect` shows and what `selfpatch build` checks after writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/unzip.h"
#include "patch/any_patch.h"
#include "patch/patch.h"

namespace sp::vendor {

// One entry of the archive, in central-directory order.
struct EntryReport {
    unzip::EntryInfo info;
    bool readable = false;               // read whole, CRC-32 matched
    std::string sha1;                    // of the content, when readable and not empty
    bool is_patch = false;               // under "update/" (any case) and not empty
    bool is_add = false;                 // under "add/" (any case) and not empty
    bool header_ok = false;              // patches: ReadPatchHeader accepted it
    PatchKind kind = PatchKind::kBytes;  // patches: by the magic (patch/any_patch.h)
    PatchHeader header;                  // patches, when header_ok
};

struct PackageReport {
    bool opened = false;
    std::vector<EntryReport> entries;
    std::string install;                             // text of "install", when present and readable
    std::string messages;                            // text of "messages"
    bool has_install = false, has_messages = false;  // exact names, as start-up tests them
    int32_t add_count = 0, update_count = 0;
    std::vector<std::string> delete_files, delete_dirs, key_files, old_files, new_files;
    std::vector<std::string> create_dirs, create_files;
    // Damage found: an entry that does not read back, a patch whose header is
    // refused, a missing "install" or "messages". Empty for a sound package.
    std::vector<std::string> problems;
};

// Opens `path` with UpdatePackage, takes its counts and lists, and reads every entry
// whole. False when no archive could be opened (report.opened false).
bool ReadPackage(const std::string& path, PackageReport* report);

}  // namespace sp::vendor
