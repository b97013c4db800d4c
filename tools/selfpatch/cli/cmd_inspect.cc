// selfpatch inspect [--lists] [--records] INSTALLER
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "build/file_errors.h"
#include "build/package_reader.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/records.h"
#include "package/package.h"
#include "package/package_names.h"
#include "platform/platform.h"
#include "program/settings.h"
#include "texts/key_value.h"
#include "texts/lang.h"

namespace sp::tool {

namespace {

// The entry names come from package_names.h, so that the help names what the
// installer reads.
std::string Help() {
    // Built at run time, not kept as a constant, because the entry names are spliced in below.
    std::string help =
        "usage: selfpatch inspect [--lists] [--records] INSTALLER\n"
        "Shows what the package appended to INSTALLER holds, as the installer reads it: the\n"
        "settings, the wizard's pages, what the update does, and every entry with its size\n"
        "and method (for patches also the old and new sizes and SHA-1 digests). Every entry\n"
        "is read whole; exits 1 when the archive, an entry or a patch header is damaged, or\n";
    help += std::string("\"") + kInstallEntry + "\" or \"" + kMessagesEntry + "\" is missing.\n";
    help +=
        "  --lists     also print the lines of the list files (files to delete, digests)\n"
        "  --records   one record a line for scripts, tab-separated (README: \"Output for\n"
        "              scripts\"); the list lines are always there\n";
    return help;
}

// Names a ZIP compression method number: 0 stored, 8 deflated, 14 LZMA; any other number prints
// "other".
const char* Method(uint16_t method) {
    switch (method) {
        case 0:
            return "stored";
        case 8:
            return "deflated";
        case 14:
            return "lzma";
        default:
            return "other";
    }
}

// What the command shows besides the raw report: the settings as the installer
// takes them, and the update's counts in a vendor's words.
struct Summary {
    // Parsed from the install entry's text, the same way RunInspect's output reads the pages,
    // silent mode and version check.
    InstallSettings settings;
    // Counts the catalogue texts that are not empty; e.g. if 3 texts are empty it is kMessageCount
    // - 3.
    int messages_set = 0;
    int patched = 0, whole = 0;
};

// Parses the install entry into settings and loads the messages entry into a local catalogue only
// to count its filled texts. The two counts are copied from the report unchanged.
Summary Summarize(const vendor::PackageReport& report) {
    Summary s;
    s.settings = ParseSettings(report.install);
    MessageCatalogue messages;
    LoadMessages(report.messages, &messages);
    for (int i = 0; i < kMessageCount; ++i)
        s.messages_set += !messages.text[i].empty();
    // A whole file replaces whatever is there: the package does not tell a new
    // file from a changed one shipped whole (an empty old file is not listed).
    s.patched = report.update_count;
    s.whole = report.add_count;
    return s;
}

// The folder page is shown when the package asks for it or gives no folder to
// look up; else only when the lookup finds nothing.
bool FolderPageAlways(const InstallSettings& parsed) {
    return parsed.PageShown[PageSelectFolder] || !parsed.FolderGiven();
}

// One list of the report with its entry name and heading. lines points into the PackageReport that
// Lists was given, so an ListOf must not outlive that report.
struct ListOf {
    const char* entry;
    const char* words;
    const std::vector<std::string>* lines;
};

// The order here is the order in which both the text form and the records print the lists.
std::vector<ListOf> Lists(const vendor::PackageReport& report) {
    return {{kDeleteFilesEntry, "Files deleted", &report.delete_files},
            {kDeleteDirsEntry, "Folders deleted", &report.delete_dirs},
            {kCreateDirsEntry, "Empty folders made", &report.create_dirs},
            {kCreateFilesEntry, "Empty files made", &report.create_files},
            {kOldFilesEntry, "Old version: files checked", &report.old_files},
            {kNewFilesEntry, "New version: files checked", &report.new_files},
            {kKeyFilesEntry, "Key files", &report.key_files}};
}

// Prints the human-readable report: header, each install key, the page and run settings, the
// update counts with optional list lines, then one line per archive entry.
void PrintText(const char* path, const vendor::PackageReport& report, const Summary& s,
               bool lists) {
    std::printf("Installer: %s\n", path);
    const InstallSettings& parsed = s.settings;
    std::printf("Update:    %s %s -> %s\n\n", parsed.settings.ProductName.c_str(),
                parsed.settings.OldVersion.c_str(), parsed.settings.NewVersion.c_str());
    std::printf("Settings (the \"%s\" entry):\n", kInstallEntry);
    // The value is read raw from the install entry's text, not from the parsed settings, so an
    // unset key and an empty value both show "(not set)".
    for (const char* key : kInstallKeys) {
        const std::string value = ReadKeyValue(report.install, key);
        std::printf("  %-18s %s\n", key, value.empty() ? "(not set)" : value.c_str());
    }
    // Indexed by the bool PageShown values, 0 giving "no" and 1 giving "yes".
    const char* yes_no[] = {"no", "yes"};
    std::printf(
        "\nWizard pages:   welcome %s, license %s, release notes %s, folder %s, progress "
        "yes\n",
        yes_no[parsed.PageShown[PageWelcome]], yes_no[parsed.PageShown[PageLicense]],
        yes_no[parsed.PageShown[PageReleaseNotes]],
        FolderPageAlways(parsed) ? "yes" : "when no folder is found");
    // Only 1 and 2 are told apart; any other SilentMode value prints as the wizard.
    std::printf("Run:            %s\n", parsed.settings.SilentMode == 1
                                            ? "silent, with message boxes (Silent 1): no pages"
                                        : parsed.settings.SilentMode == 2
                                            ? "silent, without message boxes (Silent 2): no pages"
                                            : "the wizard (Silent 0)");
    std::printf("Version check:  %s\n",
                parsed.settings.SmartVersionCheck
                    ? "on: the installed files are compared by SHA-1 before "
                      "anything changes"
                    : "off: a wrong folder shows only file by file");
    std::printf("Messages:       %d of %d set\n", s.messages_set, kMessageCount);

    std::printf("\nWhat the update does:\n");
    std::printf("  %-40s %d\n", "Files patched", s.patched);
    std::printf("  %-40s %d\n", "Files stored whole (new or changed)", s.whole);
    for (const ListOf& list : Lists(report)) {
        const std::string heading = std::string(list.words) + " (" + list.entry + ")";
        // Each list's line count is printed even without --lists; the lines themselves only with
        // it.
        std::printf("  %-40s %zu\n", heading.c_str(), list.lines->size());
        if (lists)
            for (const std::string& line : *list.lines)
                std::printf("      %s\n", line.c_str());
    }

    std::printf("\nEntries (%zu):\n", report.entries.size());
    std::printf("  %-10s %-10s %-8s %s\n", "Size", "Packed", "Method", "Entry");
    for (const vendor::EntryReport& entry : report.entries) {
        const unzip::EntryInfo& info = entry.info;
        // An entry that could not be read back is still listed, with its sizes and method from the
        // archive's directory, and flagged.
        std::printf("  %-10u %-10u %-8s %s%s\n", info.uncompressed_size, info.compressed_size,
                    Method(info.method), info.name.c_str(),
                    entry.readable ? "" : "  [DAMAGED: cannot be read back]");
        // Patch sizes and digests exist only when the header parsed. A readable patch with a bad
        // header gets the DAMAGED HEADER line. An unreadable patch gets only the DAMAGED mark
        // above, since its header could not be reached.
        if (entry.is_patch && entry.header_ok) {
            std::printf("      patch from %lld bytes, SHA-1 %s\n",
                        static_cast<long long>(entry.header.old_size),
                        entry.header.old_digest.c_str());
            std::printf("              to %lld bytes, SHA-1 %s\n",
                        static_cast<long long>(entry.header.new_size),
                        entry.header.new_digest.c_str());
            std::printf("              kind: %s\n", PatchKindName(entry.kind));
        } else if (entry.is_patch && entry.readable) {
            std::printf("      patch: DAMAGED HEADER\n");
        }
    }
}

// Emits the same facts as PrintText as tab-separated records for scripts. Setting values are raw
// and empty when unset, and all list lines are always included.
void PrintRecords(const char* path, const vendor::PackageReport& report, const Summary& s) {
    using vendor::PrintRecord;
    FILE* out = stdout;
    PrintRecord(out, {"installer", path});
    for (const char* key : kInstallKeys)
        PrintRecord(out, {"setting", key, ReadKeyValue(report.install, key)});
    const char* yes_no[] = {"no", "yes"};
    const InstallSettings& parsed = s.settings;
    PrintRecord(out, {"page", "welcome", yes_no[parsed.PageShown[PageWelcome]]});
    PrintRecord(out, {"page", "license", yes_no[parsed.PageShown[PageLicense]]});
    PrintRecord(out, {"page", "notes", yes_no[parsed.PageShown[PageReleaseNotes]]});
    PrintRecord(out,
                {"page", "folder", FolderPageAlways(parsed) ? "yes" : "when-no-folder-is-found"});
    PrintRecord(out, {"silent", std::to_string(parsed.settings.SilentMode)});
    PrintRecord(out, {"version-check", parsed.settings.SmartVersionCheck ? "on" : "off"});
    PrintRecord(out, {"messages", std::to_string(s.messages_set), std::to_string(kMessageCount)});
    PrintRecord(out, {"count", "patched", std::to_string(s.patched)});
    PrintRecord(out, {"count", "stored-whole", std::to_string(s.whole)});
    // All count records come before any list record, so the lists are walked twice.
    for (const ListOf& list : Lists(report))
        PrintRecord(out, {"count", list.entry, std::to_string(list.lines->size())});
    for (const ListOf& list : Lists(report))
        for (const std::string& line : *list.lines)
            PrintRecord(out, {"list", list.entry, line});
    for (const vendor::EntryReport& entry : report.entries) {
        const unzip::EntryInfo& info = entry.info;
        const char* kind = entry.is_patch ? "patch" : entry.is_add ? "add" : "other";
        // Unreadable wins over a bad header, so an entry gets one state only.
        const char* state = !entry.readable                      ? "damaged"
                            : entry.is_patch && !entry.header_ok ? "damaged-header"
                                                                 : "ok";
        const bool header = entry.is_patch && entry.header_ok;
        // Every entry record has the same field count. Header fields are empty strings unless the
        // entry is a patch with a parsed header, and the patch kind is empty for non-patches.
        PrintRecord(out, {"entry", info.name, std::to_string(info.uncompressed_size),
                          std::to_string(info.compressed_size), Method(info.method), kind, state,
                          header ? std::to_string(entry.header.old_size) : "",
                          header ? entry.header.old_digest : "",
                          header ? std::to_string(entry.header.new_size) : "",
                          header ? entry.header.new_digest : "",
                          entry.is_patch ? PatchKindName(entry.kind) : ""});
    }
    // Problems are recorded here as well as written to stderr by RunInspect.
    for (const std::string& problem : report.problems)
        PrintRecord(out, {"problem", problem});
}

}  // namespace

// Prints help, or parses options and needs exactly one installer. It reads the package, summarizes
// it and prints one form. It returns 1 after printing if the report lists any problem.
int RunInspect(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(Help().c_str(), stdout);
        return 0;
    }
    ParsedOptions parsed;
    std::string error;
    if (!ParseOptions(argc, argv, {{"--lists", nullptr}, {"--records", nullptr}}, &parsed, &error))
        return UsageError("inspect", error);
    if (parsed.operands.size() != 1) return UsageError("inspect", "give one installer");
    const char* path = parsed.operands[0].c_str();
    vendor::PackageReport report;
    // Cleared so that a failure left from earlier cannot be taken for this read's open failure
    // below.
    platform::ClearLastFailure();
    if (!vendor::ReadPackage(path, &report)) {
        // A file that opens but carries no archive has no failure of its open.
        const platform::Failure& failure = platform::LastFailure();
        // The open's own reason is shown only when the last failure was opening this very path;
        // any other failure means the file opened but has no archive at its end.
        if (std::strcmp(failure.operation, "open") == 0 && failure.path == path)
            return Fail(vendor::FailureReason(failure).c_str(), path);
        return Fail("holds no package (no ZIP archive at its end)", path);
    }
    const Summary summary = Summarize(report);
    // --records takes precedence, and --lists is then not consulted, since records always carry
    // the list lines.
    if (parsed.Has("--records")) {
        PrintRecords(path, report, summary);
    } else {
        PrintText(path, report, summary, parsed.Has("--lists"));
    }
    // The report is printed in full first; the problems then go to stderr one per line and make
    // the exit status 1.
    if (!report.problems.empty()) {
        for (const std::string& problem : report.problems)
            std::fprintf(stderr, "selfpatch: %s: %s\n", path, problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace sp::tool
