// How the calls of this layer record why they failed, for LastFailure
// (platform.h). For the implementations only.
#pragma once

#include <string>

#include "platform/platform.h"

namespace sp::platform {

// This thread's record (one per system: file_posix.cc, file_win32.cc).
Failure& ThreadFailure();

// Makes this thread's last failure the one described; returns false, which the
// failing call returns in turn.
bool RecordFailure(const char* operation, const std::string& path, FailureCause cause,
                   int system_code);

// Gives this thread's last failure the path that its call, made on a handle, did
// not know; returns false.
bool FailedOnPath(const std::string& path);

}  // namespace sp::platform
