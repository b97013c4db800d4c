/*
 * Reads a built installer back through UpdatePackage and fills a PackageReport. It first copies
 * the package's own counts and lists, then walks every archive entry in central-directory order.
 * Each entry is read whole so that damaged data or a CRC mismatch shows up; non-empty contents are
 * hashed, the "install" and "messages" texts are kept, and each patch's header is parsed. Faults
 * are collected as text in `problems` instead of ending the walk, except when an entry's
 * information cannot be read.
 */
#include "build/package_reader.h"

#include <memory>

#include "digest/crypto_utils.h"
#include "package/package.h"
#include "package/package_names.h"
#include "patch/any_patch.h"

namespace sp::vendor {

bool ReadPackage(const std::string& path, PackageReport* report) {
    *report = PackageReport();
    auto package = std::make_unique<UpdatePackage>(path);
    if (package->Archive() == nullptr) {
        report->problems.push_back("no ZIP archive could be opened at the end of the file");
        return false;
    }
    report->opened = true;
    report->add_count = package->AddCount();
    report->update_count = package->UpdateCount();
    report->delete_files = package->DeleteFiles();
    report->delete_dirs = package->DeleteDirs();
    report->create_dirs = package->CreateDirs();
    report->create_files = package->CreateFiles();
    report->key_files = package->KeyFiles();
    report->old_files = package->OldFiles();
    report->new_files = package->NewFiles();
    report->has_install = package->HasEntry(kInstallEntry);
    report->has_messages = package->HasEntry(kMessagesEntry);
    // A missing entry is only recorded; the walk below still runs, so the report shows everything
    // else in the archive.
    for (const char* name : {kInstallEntry, kMessagesEntry})
        if (!package->HasEntry(name))
            report->problems.push_back(std::string("the entry \"") + name + "\" is missing");

    unzip::Archive& archive = *package->Archive();
    std::string content;
    for (unzip::Status status = unzip::GoToFirstEntry(archive); status == unzip::Status::kOk;
         status = unzip::GoToNextEntry(archive)) {
        EntryReport entry;
        if (unzip::GetCurrentEntryInfo(archive, &entry.info) != unzip::Status::kOk) {
            report->problems.push_back("an entry's information cannot be read");
            // Ends the walk, so entries after this one are not reported.
            break;
        }
        const std::string& name = entry.info.name;
        // Size-0 entries count as neither patch nor add, because the installer never sees them.
        const bool empty = entry.info.uncompressed_size == 0;
        entry.is_patch = !empty && EntryHasPrefix(name, kUpdatePrefix);
        entry.is_add = !empty && EntryHasPrefix(name, kAddPrefix);
        entry.readable = ReadCurrentEntryText(archive, &content);
        if (!entry.readable) {
            report->problems.push_back(name +
                                       ": cannot be read back (damaged data or CRC mismatch)");
        } else {
            if (!empty) entry.sha1 = Sha1Hex(content);
            if (name == kInstallEntry) report->install = content;
            if (name == kMessagesEntry) report->messages = content;
        }
        if (entry.is_patch && entry.readable) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
            entry.kind = KindOfPatch(bytes, content.size());
            entry.header_ok = ReadAnyPatchHeader(bytes, content.size(), &entry.header);
            if (!entry.header_ok)
                report->problems.push_back(name + ": the patch header is damaged");
        }
        report->entries.push_back(std::move(entry));
    }
    // True even when problems were found; callers judge soundness by whether `problems` is empty.
    return true;
}

}  // namespace sp::vendor
