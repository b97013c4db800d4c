// selfpatch build OLD_DIR NEW_DIR -o INSTALLER [options]
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "build/file_errors.h"
#include "build/file_output.h"
#include "build/key_value_writer.h"
#include "build/package_builder.h"
#include "build/progress.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/remove_on_signal.h"
#include "package/package_names.h"
#include "platform/platform.h"

namespace sp::tool {

namespace {

// The names of the entries and settings come from package_names.h, so that the
// help names what the installer reads.
std::string Help() {
    // The text is built in pieces so that the entry and setting names come from the
    // package_names.h constants; each piece that joins a constant starts from std::string, so the
    // chain of + is string concatenation whatever type those constants have.
    std::string help =
        "usage: selfpatch build OLD_DIR NEW_DIR -o INSTALLER [options]\n"
        "Compares the two folders of an application and writes INSTALLER: the stub with the\n"
        "update package appended. Changed files become patches (or whole files when a patch\n"
        "would not be smaller), new files are added, files and folders that are gone are\n";
    help += std::string("deleted; ") + kOldFilesEntry + " and " + kNewFilesEntry +
            " carry the SHA-1 of every file the update touches.\n";
    help +=
        "The package is read back with the installer's own reader and checked before\n"
        "INSTALLER takes its name.\n"
        "\n"
        "Refused before anything is written: a setting the installer does not take (the\n"
        "switches take 0 or 1, Silent 0, 1 or 2); a silent package without FixedPath,\n"
        "RegistryPath or IniPath; ShowLicense=1 or ShowNotes=1 without the text; an empty\n"
        "text; a stub that is not a program or is already an installer; INSTALLER inside\n"
        "OLD_DIR or NEW_DIR, or the same file as an input; folders that hold the same\n"
        "files; anything in them that cannot be read (a folder that cannot be listed, a\n"
        "file that cannot be opened); Run naming no file of the new version (it starts\n"
        "without arguments) or, for Linux, one that is not executable; FixedPath starting\n"
        "with ~. The version check (SmartVersionCheck) is on unless the settings turn it\n"
        "off.\n"
        "\n"
        "  -o, --output FILE        the installer to write (--output=FILE works too)\n"
        "  --stub FILE              the installer program to append the package to\n"
        "  --target linux|win32|win64\n"
        "                           the stub from dist/ instead: selfpatch-stub, win32/ or\n"
        "                           win64/selfpatch-stub.exe beside this tool\n";
    help += std::string("  --settings FILE          settings of \"") + kInstallEntry +
            "\", Key = Value lines: " + kKeyProductName + ",\n";
    help += std::string("                           ") + kKeyOldVersion + " and " + kKeyNewVersion +
            " are required; " + kKeySilent + ",\n";
    help += std::string("                           ") + kKeySmartVersionCheck + ", " +
            kKeyFixedPath + ", ... as the installer reads them\n";
    help +=
        "  --set Key=Value          one setting (one per key; wins over --settings)\n"
        "  --messages FILE          message texts, Key = Value lines, over the built-in\n"
        "                           English ones (a line break is written \\n)\n"
        "  --message Key=Value      one message text (one per key)\n"
        "  --no-default-messages    start from no texts: only the given ones are written\n";
    help += std::string("  --license RTF            license text; turns ") + kKeyShowLicense +
            " on unless it is set\n";
    help += std::string("  --notes RTF              release notes; turns ") + kKeyShowNotes +
            " on unless it is set\n";
    help +=
        "  --picture BMP            the wizard's header picture\n"
        "  --skip-empty             leave out (with a warning) new empty files and new empty\n"
        "                           folders (by default the installer creates them)\n"
        "  --allow-no-folder        build a silent package that names no folder (it\n"
        "                           cannot install; a warning instead of a refusal)\n"
        "  --deflate-only           no LZMA entries: every entry stored or deflated, for any\n"
        "                           ZIP reader and for installers that read no LZMA (by\n"
        "                           default an entry is LZMA where that saves at least\n"
        "                           4 KiB and 1% against deflate)\n"
        "  -q, --quiet              no progress bar and no summary\n";
    help +=
        "\n"
        "The Windows wizard shows its texts in places of fixed size and clips what does\n"
        "not fit (a character takes about 6 pixels, W and M about 11). In one line each:\n"
        "  Copyright, Web, Email    about 70 characters\n"
        "  ProductName, OldVersion, NewVersion\n"
        "                           inside the small titles (about 60 characters with the\n"
        "                           message around them) and the folder caption (about 58);\n"
        "                           the big title wraps into 2 lines of about 42\n"
        "  messages                 status texts about 70, button captions about 12\n"
        "README (\"Texts that fit\") lists every place.\n";
    // The text is assembled afresh on each call, and only when help is asked for.
    return help;
}

// "1 file", "2 files".
std::string Counted(int n, const char* one, const char* many) {
    // Only n == 1 takes the singular, so Counted(0, "file", "files") gives "0 files" and
    // Counted(2, "link", "links") gives "2 links".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The folder of this program, for --target.
std::string ToolFolder() {
    std::string self;
    // If the program's own path cannot be found, the current directory stands in for the tool's
    // folder.
    if (!platform::OwnProgramPath(&self)) return ".";
    // Both separators are searched, so Windows paths split too: "/opt/sp/selfpatch" gives
    // "/opt/sp", and a bare "selfpatch" with no separator gives ".".
    const size_t slash = self.find_last_of("/\\");
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

}  // namespace

int RunBuild(int argc, char** argv) {
    // Help is checked before any option parsing, so asking for it prints the text and returns 0
    // without validating the other arguments.
    if (WantsHelp(argc, argv)) {
        std::fputs(Help().c_str(), stdout);
        return 0;
    }
    // The third field marks options that take a value. Only --set and --message carry a fourth
    // field, and they are the two gathered one by one from parsed.given below instead of read with
    // Value().
    const std::vector<KnownOption> known = {
        {"--output", "-o", true},
        {"--stub", nullptr, true},
        {"--target", nullptr, true},
        {"--settings", nullptr, true},
        {"--messages", nullptr, true},
        {"--license", nullptr, true},
        {"--notes", nullptr, true},
        {"--picture", nullptr, true},
        {"--set", nullptr, true, true},
        {"--message", nullptr, true, true},
        {"--no-default-messages", nullptr},
        {"--skip-empty", nullptr},
        {"--allow-no-folder", nullptr},
        {"--deflate-only", nullptr},
        {"--quiet", "-q"},
    };
    ParsedOptions parsed;
    std::string error;
    if (!ParseOptions(argc, argv, known, &parsed, &error)) return UsageError("build", error);
    // This is a linear lookup by long name in the table above; a name not in the table counts as
    // taking no value.
    const auto takes_value = [&](const std::string& name) {
        for (const KnownOption& option : known)
            if (name == option.name) return option.takes_value;
        return false;
    };
    vendor::BuildOptions options;
    std::vector<vendor::KeyValue> set_values, message_values;
    // For ordinary value options this only refuses an empty value, so "--output=" stops here with
    // "needs a value". Each --set and --message is split as Key=Value into its own list.
    for (const auto& [option, value] : parsed.given) {
        if (option != "--set" && option != "--message") {
            if (takes_value(option) && value.empty())
                return UsageError("build", "'" + option + "' needs a value");
            continue;
        }
        // The two lists are separate, so the same key may appear once as a setting and once as a
        // message.
        std::vector<vendor::KeyValue>& into = option == "--set" ? set_values : message_values;
        vendor::KeyValue pair;
        if (!vendor::ParseKeyValueArgument(value, &pair, &error))
            return UsageError("build", option + " " + error);
        // A repeated key is refused rather than letting the last one win: "--set Silent=1 --set
        // Silent=2" is a usage error.
        if (vendor::FindKeyValue(into, pair.key))
            return UsageError("build", option + " " + pair.key + " is given twice");
        into.push_back(pair);
    }
    // From here on, an empty string stands for an option that was not given, for example in the
    // stub and output checks below.
    options.output = parsed.Value("--output");
    options.stub = parsed.Value("--stub");
    options.license = parsed.Value("--license");
    options.notes = parsed.Value("--notes");
    options.picture = parsed.Value("--picture");
    // Messages start from the built-in texts unless --no-default-messages is given.
    options.default_messages = !parsed.Has("--no-default-messages");
    options.skip_empty = parsed.Has("--skip-empty");
    options.allow_no_folder = parsed.Has("--allow-no-folder");
    options.deflate_only = parsed.Has("--deflate-only");
    const bool quiet = parsed.Has("--quiet");
    const std::string target = parsed.Value("--target");
    const std::string settings_file = parsed.Value("--settings");
    const std::string messages_file = parsed.Value("--messages");
    // Exactly two operands are needed, the old folder then the new one; the message reports how
    // many were given.
    if (parsed.operands.size() != 2)
        return UsageError("build", "give the old and the new folder (" +
                                       std::to_string(parsed.operands.size()) + " given)");
    if (options.output.empty()) return UsageError("build", "give the installer to write: -o FILE");
    options.old_dir = parsed.operands[0];
    options.new_dir = parsed.operands[1];
    // --target only chooses a stub file, so combining it with --stub is refused instead of letting
    // one of them silently win.
    if (!target.empty()) {
        if (!options.stub.empty()) return UsageError("build", "give either --stub or --target");
        std::string relative;
        if (target == "linux")
            relative = "selfpatch-stub";
        else if (target == "win32")
            relative = "win32/selfpatch-stub.exe";
        else if (target == "win64")
            relative = "win64/selfpatch-stub.exe";
        else
            return UsageError("build",
                              "--target " + target + ": unknown target (linux, win32, win64)");
        // dist/ holds the tool and the stubs side by side; a tool in a build
        // folder (build/NAME/selfpatch) finds the dist/ of the source tree.
        const std::string here = ToolFolder();
        // The folders are tried in this order and the first existing stub wins, so a stub lying
        // directly beside the tool shadows the ones in dist/.
        for (const std::string& folder : {here + "/", here + "/dist/", here + "/../../dist/"})
            if (platform::FileExists(folder + relative)) {
                options.stub = folder + relative;
                break;
            }
        // The arguments were well formed here, so this is reported through Fail rather than as a
        // usage error.
        if (options.stub.empty())
            return Fail("--target " + target + ": no stub " + here + "/" + relative +
                        " next to the tool (build the stubs, or give --stub)");
    }
    // This is reached when neither --stub nor --target was given.
    if (options.stub.empty()) return UsageError("build", "give --stub FILE or --target TARGET");
    // Writing the installer would destroy the input (a stub overwritten breaks
    // every later build); the names may differ through links.
    for (const auto& [option, file] :
         {std::make_pair("--stub", options.stub), std::make_pair("--license", options.license),
          std::make_pair("--notes", options.notes), std::make_pair("--picture", options.picture),
          std::make_pair("--settings", settings_file), std::make_pair("--messages", messages_file)})
        if (!file.empty() && vendor::IsSameFile(options.output, file))
            return Fail("-o " + options.output + ": is the same file as " + option + " " + file +
                        "; write the installer elsewhere");

    // Pairing each path with its destination lets one loop fill options.settings and
    // options.messages. A file that was not given is skipped, a read failure reports the
    // platform's last failure, and a parse failure reports the parser's error.
    for (const auto& [option, file, into] :
         {std::make_tuple("--settings", &settings_file, &options.settings),
          std::make_tuple("--messages", &messages_file, &options.messages)}) {
        if (file->empty()) continue;
        std::string text;
        if (!platform::ReadWholeFile(*file, &text))
            return Fail(std::string(option) + " " + *file + ": " +
                        vendor::FailureReason(platform::LastFailure()));
        if (!vendor::ParseKeyValueFile(text, into, &error))
            return Fail(std::string(option) + " " + *file + ": " + error);
    }
    // These values are applied after both files have been parsed, so a --set or --message value
    // overrides the same key from --settings or --messages; reversing the order would let the
    // files win.
    for (const vendor::KeyValue& pair : set_values)
        vendor::SetKeyValue(&options.settings, pair.key, pair.value);
    for (const vendor::KeyValue& pair : message_values)
        vendor::SetKeyValue(&options.messages, pair.key, pair.value);

    // Whether the bar draws depends on ShouldShowProgress(quiet); the same object is handed to
    // BuildInstaller to report its progress.
    vendor::ProgressBar bar(vendor::ShouldShowProgress(quiet));
    vendor::BuildSummary summary;
    bool built;
    {
        // The guard is built from the partial name derived from the output path and lives only
        // inside these braces, so its lifetime covers the BuildInstaller call and ends before the
        // warnings and the summary are printed.
        const vendor::RemoveOnSignal cleanup(vendor::PartialName(options.output));
        built = vendor::BuildInstaller(options, &summary, &error, &bar);
    }
    // The bar is cleared before anything else is printed, so the warnings do not land on the bar's
    // line.
    bar.Clear();
    // Warnings are printed even when the build failed, and they come before the error.
    for (const std::string& warning : summary.warnings)
        std::fprintf(stderr, "selfpatch: warning: %s\n", warning.c_str());
    if (!built) return Fail(error);
    // Links and empty files or folders are named only where there are any.
    std::string more;
    // For example, 1 link and 2 empty items give ", 1 link, 2 empty made"; with no links and no
    // empty items the list stays empty.
    if (summary.links > 0) more += ", " + Counted(summary.links, "link", "links");
    if (summary.empty > 0) more += ", " + std::to_string(summary.empty) + " empty made";
    // With 3 LZMA entries this gives " (3 entries LZMA)"; with none, nothing is added, as with
    // --deflate-only.
    const std::string lzma =
        summary.lzma_entries > 0
            ? " (" + Counted(summary.lzma_entries, "entry", "entries") + " LZMA)"
            : std::string();
    // --quiet hides only this summary and the bar; warnings and errors still go to stderr.
    // installer_size is cast so that it matches %llu.
    if (!quiet)
        std::printf(
            "%s: %d patched, %d changed (stored whole), %d added%s; %s and %s deleted; "
            "%llu bytes%s\n",
            options.output.c_str(), summary.patched, summary.replaced, summary.added, more.c_str(),
            Counted(summary.deleted_files, "file", "files").c_str(),
            Counted(summary.deleted_folders, "folder", "folders").c_str(),
            static_cast<unsigned long long>(summary.installer_size), lzma.c_str());
    return 0;
}

}  // namespace sp::tool
