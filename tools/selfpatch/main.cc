// selfpatch: the vendor's tool. One executable with subcommands.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace sp::tool {

// Returns 1 so that a command can end with return Fail(...); each line starts with the tool's
// name.
int Fail(const char* message) {
    std::fprintf(stderr, "selfpatch: %s\n", message);
    return 1;
}

// Prints the path first, then what went wrong with it.
int Fail(const char* what, const char* path) {
    std::fprintf(stderr, "selfpatch: %s: %s\n", path, what);
    return 1;
}

// Scans every argument, so "-h" or "--help" anywhere in a command's arguments asks for its help.
bool WantsHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    return false;
}

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

// With SELFPATCH_NO_BUILDER defined, build and diff are left out of both dispatch and the usage
// list.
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
    std::fprintf(out, "\n'selfpatch COMMAND --help' describes a command.\n");
}

}  // namespace
}  // namespace sp::tool

int main(int argc, char** argv) {
    using namespace sp::tool;
    // Exit code 2 marks a usage error and 0 a requested help; otherwise the command's own code is
    // returned.
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        Usage(stdout);
        return 0;
    }
    // The command gets only the arguments after its name, so its argv[0] is its first argument.
    for (const Command& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
    std::fprintf(stderr, "selfpatch: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
