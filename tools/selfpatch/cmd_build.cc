// selfpatch build OLD_DIR NEW_DIR -o INSTALLER [options]
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "key_value_writer.h"
#include "package/package_names.h"
#include "package_builder.h"
#include "platform/platform.h"
#include "progress.h"

namespace sp::tool {

namespace {

// The names of the entries and settings come from package_names.h, so that the
// help names what the installer reads.
std::string Help() {
    std::string help =
        "usage: selfpatch build OLD_DIR NEW_DIR -o INSTALLER [options]\n"
        "Compares the two folders of an application and writes INSTALLER: the stub with the\n"
        "update package appended. Changed files become patches (or whole files when a patch\n"
        "would not be smaller), new files are added, files and folders that are gone are\n";
    // Starting the chain from std::string makes each + an append, since two bare character arrays
    // cannot be added.
    help += std::string("deleted; ") + kOldFilesEntry + " and " + kNewFilesEntry +
            " carry the SHA-1 of every file the update touches.\n";
    help +=
        "The package is read back with the installer's own reader and checked before\n"
        "INSTALLER takes its name.\n"
        "\n"
        "  -o, --output FILE        the installer to write\n"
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
        "  --set Key=Value          one setting (repeatable; wins over --settings)\n"
        "  --messages FILE          message texts, Key = Value lines, over the built-in\n"
        "                           English ones (a line break is written \\n)\n"
        "  --message Key=Value      one message text (repeatable)\n"
        "  --no-default-messages    start from no texts: only the given ones are written\n";
    help += std::string("  --license RTF            license text; turns ") + kKeyShowLicense +
            " on unless it is set\n";
    help += std::string("  --notes RTF              release notes; turns ") + kKeyShowNotes +
            " on unless it is set\n";
    help +=
        "  --picture BMP            the wizard's header picture\n"
        "  --skip-empty             leave out (with a warning) new empty files and new empty\n"
        "                           folders (by default the installer creates them)\n"
        "  --quiet                  no progress bar and no summary\n";
    help +=
        "\n"
        "The Windows wizard shows its texts in places of fixed size and clips what does\n"
        "not fit (a character takes about 6 pixels, W and M about 11). In one line each:\n"
        "  Copyright, Web, Email    about 70 characters\n"
        "  ProductName, OldVersion, NewVersion\n"
        "                           inside the small titles (about 60 characters with the\n"
        "                           message around them) and the folder caption (about 58);\n"
        "                           the big title wraps into 2 lines of about 42\n"
        "  messages                 status texts about 36, button captions about 12\n"
        "README (\"Texts that fit\") lists every place.\n";
    return help;
}

// The folder of this program, for --target.
std::string ToolFolder() {
    std::string self;
    // When the program's own path is unknown, the current directory stands in, so --target then
    // searches relative to the working directory.
    if (!platform::OwnProgramPath(&self)) return ".";
    // Both separators are accepted: "/opt/sp/selfpatch" gives "/opt/sp" and "C:\sp\selfpatch.exe"
    // gives "C:\sp". A bare name with no separator gives ".".
    const size_t slash = self.find_last_of("/\\");
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

}  // namespace

// Every argv element from index 0 is parsed as an option or a folder, so argv holds only the
// arguments after the command. Returns 0 on success, 2 on a usage error, and Fail's value when
// reading, parsing or building fails.
int RunBuild(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(Help().c_str(), stdout);
        return 0;
    }
    vendor::BuildOptions options;
    std::vector<std::string> folders;
    std::string settings_file, messages_file, target;
    std::vector<vendor::KeyValue> set_values, message_values;
    bool quiet = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument as the option's value and moves i past it. It returns false
        // when the option is the last argument, so "-o" at the end is reported as needing a value.
        const auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        bool ok = true;
        std::string text, error;
        // A repeated option overwrites the earlier value, so "-o a -o b" writes b.
        if (arg == "-o" || arg == "--output")
            ok = value(&options.output);
        else if (arg == "--stub")
            ok = value(&options.stub);
        else if (arg == "--target")
            ok = value(&target);
        else if (arg == "--settings")
            ok = value(&settings_file);
        else if (arg == "--messages")
            ok = value(&messages_file);
        else if (arg == "--license")
            ok = value(&options.license);
        else if (arg == "--notes")
            ok = value(&options.notes);
        else if (arg == "--picture")
            ok = value(&options.picture);
        else if (arg == "--no-default-messages")
            options.default_messages = false;
        else if (arg == "--skip-empty")
            options.skip_empty = true;
        else if (arg == "--quiet" || arg == "-q")
            quiet = true;
        else if (arg == "--set" || arg == "--message") {
            vendor::KeyValue pair;
            ok = value(&text);
            // When the value is missing, the empty pair pushed below is never used, because the
            // !ok check right after returns 2.
            if (ok && !vendor::ParseKeyValueArgument(text, &pair, &error)) {
                std::fprintf(stderr, "selfpatch build: %s %s\n", arg.c_str(), error.c_str());
                return 2;
            }
            (arg == "--set" ? set_values : message_values).push_back(pair);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "selfpatch build: unknown option '%s'\n%s", arg.c_str(),
                         Help().c_str());
            return 2;
        } else {
            folders.push_back(arg);
        }
        if (!ok) {
            std::fprintf(stderr, "selfpatch build: %s needs a value\n", arg.c_str());
            return 2;
        }
    }
    // The first two operands are the old and new folders in that order, wherever the options fall
    // between them.
    if (folders.size() != 2 || options.output.empty()) {
        std::fputs(Help().c_str(), stderr);
        return 2;
    }
    options.old_dir = folders[0];
    options.new_dir = folders[1];
    if (!target.empty()) {
        // --stub and --target are exclusive, because the target only fills options.stub.
        if (!options.stub.empty()) {
            std::fputs("selfpatch build: give either --stub or --target\n", stderr);
            return 2;
        }
        std::string relative;
        if (target == "linux")
            relative = "selfpatch-stub";
        else if (target == "win32")
            relative = "win32/selfpatch-stub.exe";
        else if (target == "win64")
            relative = "win64/selfpatch-stub.exe";
        else {
            std::fprintf(stderr, "selfpatch build: unknown target '%s' (linux, win32, win64)\n",
                         target.c_str());
            return 2;
        }
        // dist/ holds the tool and the stubs side by side; a tool in a build
        // folder (build/NAME/selfpatch) finds the dist/ of the source tree.
        const std::string here = ToolFolder();
        // Candidates are tried in order and the first existing one wins. For a tool at
        // /src/build/rel/selfpatch with win64, these are /src/build/rel/win64/..., then
        // /src/build/rel/dist/win64/..., then /src/build/rel/../../dist/win64/selfpatch-stub.exe.
        for (const std::string& folder : {here + "/", here + "/dist/", here + "/../../dist/"})
            if (platform::FileExists(folder + relative)) {
                options.stub = folder + relative;
                break;
            }
        // The error names only the first candidate, the one beside the tool.
        if (options.stub.empty())
            return Fail(
                "no stub for this target next to the tool (build the stubs, or give --stub)",
                (here + "/" + relative).c_str());
    }
    if (options.stub.empty())
        return Fail("no stub: give --stub FILE or --target linux|win32|win64");

    std::string error;
    // Loads the settings file and then the messages file into their maps. A file that was not
    // given is skipped; an unreadable or malformed one stops the build.
    for (const auto& [file, into] : {std::make_pair(&settings_file, &options.settings),
                                     std::make_pair(&messages_file, &options.messages)}) {
        if (file->empty()) continue;
        std::string text;
        if (!platform::ReadWholeFile(*file, &text)) return Fail("cannot be read", file->c_str());
        if (!vendor::ParseKeyValueFile(text, into, &error))
            return Fail(error.c_str(), file->c_str());
    }
    // --set and --message values are applied after the files are loaded, which is what lets them
    // win over file lines with the same key.
    for (const vendor::KeyValue& pair : set_values)
        vendor::SetKeyValue(&options.settings, pair.key, pair.value);
    for (const vendor::KeyValue& pair : message_values)
        vendor::SetKeyValue(&options.messages, pair.key, pair.value);

    vendor::ProgressBar bar(vendor::ShouldShowProgress(quiet));
    vendor::BuildSummary summary;
    const bool built = vendor::BuildInstaller(options, &summary, &error, &bar);
    // The bar is cleared before any warning is printed, so its line does not mix with the
    // messages.
    bar.Clear();
    // Warnings are printed even when the build failed, ahead of the error.
    for (const std::string& warning : summary.warnings)
        std::fprintf(stderr, "selfpatch: warning: %s\n", warning.c_str());
    if (!built) return Fail(error.c_str());
    // The cast matches %llu whatever integer type installer_size has.
    if (!quiet)
        std::printf("%s: %d patched, %d added, %d files and %d folders deleted, %llu bytes\n",
                    options.output.c_str(), summary.updates, summary.adds, summary.deleted_files,
                    summary.deleted_folders,
                    static_cast<unsigned long long>(summary.installer_size));
    return 0;
}

}  // namespace sp::tool
