// selfpatch inspect [--lists] INSTALLER
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "package/package_names.h"
#include "package_reader.h"
#include "texts/key_value.h"
#include "texts/lang.h"

namespace sp::tool {

namespace {

// The entry names come from package_names.h, so that the help names what the
// installer reads.
std::string Help() {
    std::string help =
        "usage: selfpatch inspect [--lists] INSTALLER\n"
        "Shows what the package appended to INSTALLER holds, as the installer reads it: the\n"
        "settings, the wizard's pages, the counts, and every entry with its size and method\n"
        "(for patches also the old and new sizes and SHA-1 digests). --lists also prints the\n"
        "lines of the list files. Every entry is read whole; exits 1 when the archive, an\n";
    help += std::string("entry or a patch header is damaged, or \"") + kInstallEntry + "\" or \"" +
            kMessagesEntry + "\" is missing.\n";
    return help;
}

// These are the ZIP compression method numbers: 0 for stored and 8 for deflate.
const char* Method(uint16_t method) {
    switch (method) {
        case 0:
            return "stored";
        case 8:
            return "deflated";
        default:
            return "other";
    }
}

void PrintList(const char* name, const std::vector<std::string>& lines, bool all) {
    // The plural follows the count: "1 line", but "0 lines" and "2 lines".
    std::printf("  %-13s %zu line%s\n", name, lines.size(), lines.size() == 1 ? "" : "s");
    if (all)
        for (const std::string& line : lines)
            std::printf("      %s\n", line.c_str());
}

}  // namespace

// Reads the package appended to one installer and prints its settings, pages, run mode, message
// count, lists and entries. Exits 2 on a usage error, Fail's value when there is no package, and 1
// when the report lists problems.
int RunInspect(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(Help().c_str(), stdout);
        return 0;
    }
    bool lists = false;
    const char* path = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lists") == 0) {
            lists = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "selfpatch inspect: unknown option '%s'\n%s", argv[i],
                         Help().c_str());
            return 2;
        } else if (path) {
            std::fputs(Help().c_str(), stderr);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        std::fputs(Help().c_str(), stderr);
        return 2;
    }
    vendor::PackageReport report;
    if (!vendor::ReadPackage(path, &report))
        return Fail("holds no package (no ZIP archive at its end)", path);

    std::printf("Installer: %s\n\nSettings (\"%s\"):\n", path, kInstallEntry);
    // Every known install key is printed. An empty value shows as "(not set)", the same as a
    // missing one.
    for (const char* key : kInstallKeys) {
        const std::string value = ReadKeyValue(report.install, key);
        std::printf("  %-18s %s\n", key, value.empty() ? "(not set)" : value.c_str());
    }
    // Only the exact value "1" turns a page on; any other value counts as off.
    const auto on = [&](const char* key) { return ReadKeyValue(report.install, key) == "1"; };
    const std::string silent = ReadKeyValue(report.install, kKeySilent);
    // Any one of the registry path, INI path or fixed path counts as a folder source.
    const bool folder_given = !ReadKeyValue(report.install, kKeyRegistryPath).empty() ||
                              !ReadKeyValue(report.install, kKeyIniPath).empty() ||
                              !ReadKeyValue(report.install, kKeyFixedPath).empty();
    // The folder line has three forms: yes when ShowSelectPath is "1". Otherwise it is shown only
    // when no folder is found if a source is given, and shown anyway when there is no source.
    std::printf("\nPages: welcome %s, license %s, release notes %s, folder %s, progress yes\n",
                on(kKeyShowWelcome) ? "yes" : "no", on(kKeyShowLicense) ? "yes" : "no",
                on(kKeyShowNotes) ? "yes" : "no",
                on(kKeyShowSelectPath)
                    ? "yes"
                    : (folder_given ? "only when no folder is found" : "yes (no folder source)"));
    // Any Silent value other than "1" or "2", including none, is reported as the wizard.
    std::printf("Run: %s\n", silent == "1"   ? "silent, with message boxes (Silent 1)"
                             : silent == "2" ? "silent, no message boxes (Silent 2)"
                                             : "wizard (Silent 0)");
    MessageCatalogue messages;
    LoadMessages(report.messages, &messages);
    int empty = 0;
    // Each empty text adds 1, since a bool adds as 0 or 1. With 40 messages and 3 empty, this
    // prints "37 of 40 set".
    for (int i = 0; i < kMessageCount; ++i)
        empty += messages.text[i].empty();
    std::printf("Messages: %d of %d set\n", kMessageCount - empty, kMessageCount);

    std::printf("\nCounts:\n  UpdateCount   %d\n  AddCount      %d\n", report.update_count,
                report.add_count);
    PrintList(kDeleteFilesEntry, report.delete_files, lists);
    PrintList(kDeleteDirsEntry, report.delete_dirs, lists);
    PrintList(kCreateDirsEntry, report.create_dirs, lists);
    PrintList(kCreateFilesEntry, report.create_files, lists);
    PrintList(kOldFilesEntry, report.old_files, lists);
    PrintList(kNewFilesEntry, report.new_files, lists);
    PrintList(kKeyFilesEntry, report.key_files, lists);

    std::printf("\nEntries (%zu):\n", report.entries.size());
    for (const vendor::EntryReport& entry : report.entries) {
        const unzip::EntryInfo& info = entry.info;
        std::printf("  %-10u %-10u %-8s %s%s\n", info.uncompressed_size, info.compressed_size,
                    Method(info.method), info.name.c_str(),
                    entry.readable ? "" : "  [DAMAGED: cannot be read back]");
        // The old and new sizes and digests are printed only for a patch whose header was parsed.
        // A readable patch with a bad header gets its own line. An unreadable patch shows only the
        // DAMAGED mark above.
        if (entry.is_patch && entry.header_ok)
            std::printf(
                "             patch: old %lld %s -> new %lld %s\n",
                static_cast<long long>(entry.header.old_size), entry.header.old_digest.c_str(),
                static_cast<long long>(entry.header.new_size), entry.header.new_digest.c_str());
        else if (entry.is_patch && entry.readable)
            std::printf("             patch: DAMAGED HEADER\n");
    }
    // Problems go to stderr after the whole listing, so a damaged package is still shown in full
    // before exit 1.
    if (!report.problems.empty()) {
        for (const std::string& problem : report.problems)
            std::fprintf(stderr, "selfpatch: %s: %s\n", path, problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace sp::tool
