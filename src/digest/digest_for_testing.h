// Test seam of the digest service: a probe between the two steps of DigestFile,
// so that tests can change a file after its size was taken and before its content
// is read. Only tests include this header and set the probe; in the programs it
// stays null.
#pragma once

#include <string>

namespace sp {

// When set, DigestFile calls `hook(path)` after taking the size and before
// reading the content. Null (the default) turns it off.
using DigestFileProbeHook = void (*)(const std::string& path);
void SetDigestFileProbeHookForTesting(DigestFileProbeHook hook);

}  // namespace sp
