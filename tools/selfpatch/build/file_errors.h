// The system's own words for a file the tool could not read or write, so that an
// error says why ("No such file or directory", "Permission denied") and not only
// that something failed.
#pragma once

#include <string>

#include "platform/platform.h"

namespace sp::vendor {

// Why a read failed, in the words of the failure that the platform recorded
// (platform::LastFailure, taken right after the failed call): the system's
// reason, "Is a directory" for a folder, "not a regular file", that it is 2 GiB or
// more (the largest input the tool and the installer take is below 2 GiB), or,
// for a file that ended early or grew, or a failure that recorded nothing, that
// it cannot be read to the end.
std::string FailureReason(const platform::Failure& failure);

// The C library's text for the error number `code` (errno); empty for 0.
std::string SystemErrorText(int code);

}  // namespace sp::vendor
