// Test seam: faults that a real disk rarely gives, on demand, so that tests can
// prove how the engine fails and recovers without a broken disk. The platform
// implementations consult the plan at the calls it names; only tests set it.
// No product header includes this one, and no code outside src/platform does
// but tests: in the programs every counter stays 0 and no call ever fails by it.
#pragma once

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
};
FaultPlan& Faults();

// Takes one fault of the kind whose counters are given: true when this call is
// to fail.
bool TakeFault(int* skip, int* fail);

}  // namespace sp::platform
