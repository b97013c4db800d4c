// Test seam: faults that a real disk rarely gives, on demand, so that tests can
// prove how the engine fails and recovers without a broken disk. The platform
// implementations consult the plan at the calls it names; only tests set it.
// No product header includes this one, and no code outside src/platform does
// but tests: in the programs every counter stays 0 and no call ever fails by it.
#pragma once

#include <string>
#include <vector>

namespace sp::platform {

// Each counter, when positive, makes that many of the next calls of its kind
// fail (after `skip` successful ones).
struct FaultPlan {
    int skip_copies = 0;
    int fail_copies = 0;  // CopyFileOver
    int skip_writes = 0;
    int fail_writes = 0;             // WriteFileSome (as on a full disk)
    int fail_set_times = 0;          // SetFileTimes
    int fail_opens_for_reading = 0;  // OpenForReading
    int fail_reads = 0;              // ReadFileSome
    int fail_creates = 0;            // CreateForWriting
    int fail_allocations_above = 0;  // TryAllocate of more bytes than this fails (0: off)

    // Changes to the disk (every call that creates, writes, renames, removes or
    // re-attributes something) are counted from 1 in `changes`. From the change
    // numbered `stop_at_change` on (0: never) none happens: each fails as if the
    // process had died just before it, or with `exit_at_stop` the process ends
    // there at once (std::_Exit with kStoppedExitCode: no clean-up, as a kill).
    int stop_at_change = 0;
    bool exit_at_stop = false;
    int changes = 0;
    // A file that refuses every change made to it (created, written over, renamed
    // onto, removed, re-attributed), as a locked or immutable file does; reading
    // and copying it still work. Empty: none.
    std::string locked;
    // A file that another program holds open, as CheckPlace tells it; reading
    // and copying it still work. Empty: none.
    std::string in_use;
    // A folder that MayChangeFolder refuses, as a folder of Program Files is
    // refused to a user. Empty: none.
    std::string no_rights;
    // StartElevated starts the program plainly, as the user who runs this one:
    // the hand-over to a second copy, without a prompt no test can answer.
    bool elevate_plainly = false;
    // What ProgramsHoldingFile names for every file, in place of what the
    // system tells. Empty: the system's answer.
    std::string holders;
    // When set, called with the number of each change before it is made (or
    // stopped): a test program can hold the run there while it looks on.
    void (*before_change)(int change) = nullptr;
    // When set, every change and every flush is recorded, in order: a word and
    // the paths ("create P", "write", "copy FROM TO", "rename FROM TO",
    // "remove P", "flush P", "flush all", ...).
    std::vector<std::string>* trace = nullptr;
    // Flushes are recorded but not made (a test that only proves their order, or
    // that makes hundreds of runs, need not wait for the disk).
    bool skip_flushes = false;
};

// The exit code of a process that the plan ended.
constexpr int kStoppedExitCode = 86;
FaultPlan& Faults();

// Takes one fault of the kind whose counters are given: true when this call is
// to fail.
bool TakeFault(int* skip, int* fail);

// Counts and records a change about to be made (`event` as in the trace):
// false when it must not happen.
bool AllowChange(const std::string& event);

// Records a flush in the trace: false when it is not to be made.
bool TraceFlush(const std::string& event);

}  // namespace sp::platform
