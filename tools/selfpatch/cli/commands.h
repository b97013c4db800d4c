// The subcommands of the vendor tool. Each takes its arguments after the
// subcommand's name and returns the process exit code: 0 on success, 1 with a
// one-line reason on standard error on failure, 2 for a usage error.
#pragma once

#include <string>

namespace sp::tool {

int RunDigest(int argc, char** argv);
int RunApply(int argc, char** argv);
int RunInspect(int argc, char** argv);
int RunVerify(int argc, char** argv);
#ifndef SELFPATCH_NO_BUILDER
int RunDiff(int argc, char** argv);
int RunBuild(int argc, char** argv);
#endif

// Prints "selfpatch: <message>" on standard error and returns 1.
int Fail(const char* message);
int Fail(const std::string& message);
// Prints "selfpatch: <path>: <what>" on standard error and returns 1.
int Fail(const char* what, const char* path);

// A wrong command line: prints "selfpatch <command>: <reason>" and where the
// help is on standard error, and returns 2.
int UsageError(const char* command, const std::string& reason);

// True when argv holds "-h" or "--help".
bool WantsHelp(int argc, char** argv);

}  // namespace sp::tool
