// selfpatch: the vendor's tool. One executable with subcommands.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"

namespace sp::tool {

int Fail(const char* message) {
    std::fprintf(stderr, "selfpatch: %s\n", message);
    return 1;
}

int Fail(const std::string& message) {
    return Fail(message.c_str());
}

int UsageError(const char* command, const std::string& reason) {
    std::fprintf(stderr, "selfpatch %s: %s\n'selfpatch help %s' describes the command.\n", command,
                 reason.c_str(), command);
    return 2;
}

int Fail(const char* what, const char* path) {
    std::fprintf(stderr, "selfpatch: %s: %s\n", path, what);
    return 1;
}

bool WantsHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    return false;
}

namespace {

// One subcommand: the name typed after "selfpatch", the function run with the arguments after it,
// and its line in the usage text.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

// Usage lists the commands in this order; the lookup in main takes the first entry whose name
// matches.
const Command kCommands[] = {
#ifndef SELFPATCH_NO_BUILDER
    {"build", RunBuild, "build an installer from an old and a new folder"},
    {"diff", RunDiff, "make a patch from one file to another"},
#endif
    {"apply", RunApply, "apply a patch to one file"},
    {"inspect", RunInspect, "show what an installer's package holds"},
    {"verify", RunVerify, "check, changing nothing, what an installer would do to a folder"},
    {"digest", RunDigest, "print the digests of files, one line each"},
};

void Usage(FILE* out) {
    std::fprintf(out, "usage: selfpatch COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\n'selfpatch help COMMAND' (or 'selfpatch COMMAND --help') describes a "
                 "command;\n'selfpatch --version' tells the version.\n");
}

}  // namespace
}  // namespace sp::tool

int main(int argc, char** argv) {
    using namespace sp::tool;
    // No command at all is a usage error: the list goes to standard error and the exit code is 2.
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--version" || first == "-V") {
        std::printf("selfpatch %s\n", SELFPATCH_VERSION);
        return 0;
    }
    // Only "help" with nothing after it prints the general usage; "help COMMAND" is handled below.
    if (first == "-h" || first == "--help" || (first == "help" && argc == 2)) {
        Usage(stdout);
        return 0;
    }
    // "selfpatch help build" is "selfpatch build --help".
    const bool help = first == "help";
    // argv[2] exists here, because "help" alone returned above: "selfpatch help build" gives the
    // name "build".
    const std::string name = help ? argv[2] : first;
    if (help && argc > 3) return UsageError("help", "give one command");
    for (const Command& c : kCommands) {
        if (name != c.name) continue;
        // The subcommand sees only what follows its name: "selfpatch apply a b c" passes argc 3
        // and argv {"a", "b", "c"}.
        if (!help) return c.run(argc - 2, argv + 2);
        // A writable "--help" and a null-ended array, since the subcommand takes char** as if it
        // were given "--help" itself.
        char help_option[] = "--help";
        char* help_argv[] = {help_option, nullptr};
        return c.run(1, help_argv);
    }
    // A name not in the table, also after "help", is a usage error with exit code 2.
    std::fprintf(stderr, "selfpatch: unknown command '%s'\n", name.c_str());
    Usage(stderr);
    return 2;
}
