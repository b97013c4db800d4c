// selfpatch inspect [--lists] INSTALLER
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "package_reader.h"
#include "texts/key_value.h"
#include "texts/lang.h"

namespace sp::tool {

namespace {

const char kHelp[] =
    "usage: selfpatch inspect [--lists] INSTALLER\n"
    "Shows what the package appended to INSTALLER holds, as the installer reads it: the\n"
    "settings, the wizard's pages, the counts, and every entry with its size and method\n"
    "(for patches also the old and new sizes and SHA-1 digests). --lists also prints the\n"
    "lines of the list files. Every entry is read whole; exits 1 when the archive, an\n"
    "entry or a patch header is damaged, or \"install\" or \"messages\" is missing.\n";

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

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
    std::printf("  %-13s %zu line%s\n", name, lines.size(), lines.size() == 1 ? "" : "s");
    if (all)
        for (const std::string& line : lines)
            std::printf("      %s\n", line.c_str());
}

}  // namespace

int RunInspect(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    bool lists = false;
    const char* path = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lists") == 0) {
            lists = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "selfpatch inspect: unknown option '%s'\n%s", argv[i], kHelp);
            return 2;
        } else if (path) {
            std::fputs(kHelp, stderr);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    vendor::PackageReport report;
    if (!vendor::ReadPackage(path, &report))
        return Fail("holds no package (no ZIP archive at its end)", path);

    std::printf("Installer: %s\n\nSettings (\"install\"):\n", path);
    for (const std::string& key : vendor::InstallKeys()) {
        const std::string value = ReadKeyValue(report.install, Lower(key));
        std::printf("  %-18s %s\n", key.c_str(), value.empty() ? "(not set)" : value.c_str());
    }
    const auto on = [&](const char* key) {
        return ReadKeyValue(report.install, Lower(key)) == "1";
    };
    const std::string silent = ReadKeyValue(report.install, "silent");
    const bool folder_given = !ReadKeyValue(report.install, "registrypath").empty() ||
                              !ReadKeyValue(report.install, "inipath").empty() ||
                              !ReadKeyValue(report.install, "fixedpath").empty();
    std::printf("\nPages: welcome %s, license %s, release notes %s, folder %s, progress yes\n",
                on("ShowWelcome") ? "yes" : "no", on("ShowLicense") ? "yes" : "no",
                on("ShowNotes") ? "yes" : "no",
                on("ShowSelectPath")
                    ? "yes"
                    : (folder_given ? "only when no folder is found" : "yes (no folder source)"));
    std::printf("Run: %s\n", silent == "1"   ? "silent, with message boxes (Silent 1)"
                             : silent == "2" ? "silent, no message boxes (Silent 2)"
                                             : "wizard (Silent 0)");
    MessageCatalogue messages;
    LoadMessages(report.messages, &messages);
    int empty = 0;
    for (int i = 0; i < kMessageCount; ++i)
        empty += messages.text[i].empty();
    std::printf("Messages: %d of %d set\n", kMessageCount - empty, kMessageCount);

    std::printf("\nCounts:\n  UpdateCount   %d\n  AddCount      %d\n", report.update_count,
                report.add_count);
    PrintList("delete.files", report.delete_files, lists);
    PrintList("delete.dirs", report.delete_dirs, lists);
    PrintList("old.files", report.old_files, lists);
    PrintList("new.files", report.new_files, lists);
    PrintList("key.files", report.key_files, lists);

    std::printf("\nEntries (%zu):\n", report.entries.size());
    for (const vendor::EntryReport& entry : report.entries) {
        const unzip::EntryInfo& info = entry.info;
        std::printf("  %-10u %-10u %-8s %s%s\n", info.uncompressed_size, info.compressed_size,
                    Method(info.method), info.name.c_str(),
                    entry.readable ? "" : "  [DAMAGED: cannot be read back]");
        if (entry.is_patch && entry.header_ok)
            std::printf(
                "             patch: old %lld %s -> new %lld %s\n",
                static_cast<long long>(entry.header.old_size), entry.header.old_digest.c_str(),
                static_cast<long long>(entry.header.new_size), entry.header.new_digest.c_str());
        else if (entry.is_patch && entry.readable)
            std::printf("             patch: DAMAGED HEADER\n");
    }
    if (!report.problems.empty()) {
        for (const std::string& problem : report.problems)
            std::fprintf(stderr, "selfpatch: %s: %s\n", path, problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace sp::tool
