// The program entry of the Linux installer (selfpatch-stub): the package appended
// to its own file, the wizard or the silent run on the terminal, and the exit
// code. It takes no command-line arguments.
#include <string>

#include "platform/platform.h"
#include "wizard/console/console_io.h"
#include "wizard/console/console_loop.h"

int main() {
    std::string self;
    // Without its own path the package cannot be found; start-up then says so.
    if (!sp::platform::OwnProgramPath(&self)) self.clear();
    sp::TerminalIo io;
    return sp::RunConsoleInstaller(io, self);
}
