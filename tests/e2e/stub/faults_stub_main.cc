// The Linux installer for the tests of interrupted runs: the real program, with
// the platform's fault plan taken from the environment.
//   SELFPATCH_STOP_AT_CHANGE=K  the process ends (as a kill would: no clean-up,
//                               exit code 86) just before its K-th change to the disk
//   SELFPATCH_COUNT_CHANGES=FILE  the number of changes made is written to FILE at
//                               the end
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "wizard/console/console_io.h"
#include "wizard/console/console_loop.h"

int main() {
    if (const char* stop = std::getenv("SELFPATCH_STOP_AT_CHANGE")) {
        sp::platform::Faults().stop_at_change = std::atoi(stop);
        sp::platform::Faults().exit_at_stop = true;
    }
    std::string self;
    if (!sp::platform::OwnProgramPath(&self)) self.clear();
    int code = 0;
    {
        sp::TerminalIo io;
        code = sp::RunConsoleInstaller(io, self);
    }
    if (const char* count = std::getenv("SELFPATCH_COUNT_CHANGES"))
        std::ofstream(count) << sp::platform::Faults().changes << "\n";
    return code;
}
