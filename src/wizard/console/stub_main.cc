// The program entry of the Linux installer (selfpatch-stub): the package appended
// to its own file, the wizard or the silent run on the terminal, and the exit
// code. "--help" and "--version" print a short text and end with 0; every
// other argument is ignored.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "session/outcome.h"
#include "wizard/console/console_io.h"
#include "wizard/console/console_loop.h"

namespace {

constexpr char kHelp[] =
    "Usage: %s [--help | --version]\n"
    "\n"
    "An update installer: it brings an installed application from one version\n"
    "to the next with the package it carries. Run it without arguments: it shows\n"
    "its pages on this terminal, or, when its package says so, installs without\n"
    "asking. It checks the installed files first and puts everything back when\n"
    "the update stops.\n"
    "\n"
    "Exit codes: 0 installed; 1 not installed (stopped and rolled back, cancelled,\n"
    "no usable folder, no terminal for its pages, a damaged installer, another\n"
    "update running on the folder); 2 installed, but some steps failed and were\n"
    "ignored (patch.log in the application's folder lists them when the\n"
    "package turns its log on).\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(kHelp, argv[0]);
            return sp::ExitCodeFor(sp::ProgramOutcome::kShowedText);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("selfpatch-stub %s\n", SELFPATCH_VERSION);
            return sp::ExitCodeFor(sp::ProgramOutcome::kShowedText);
        }
    }
    std::string self;
    // Without its own path the package cannot be found; start-up then says so.
    if (!sp::platform::OwnProgramPath(&self)) self.clear();
    sp::TerminalIo io;
    return sp::RunConsoleInstaller(io, self);
}
