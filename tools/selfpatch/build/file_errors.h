// The system's own words for a file the tool could not read or write, so that an
// error says why ("No such file or directory", "Permission denied") and not only
// that something failed.
#pragma once

#include <string>

namespace sp::vendor {

// Why `path` cannot be opened for reading as a file: the system's reason, "Is a
// directory", or "not a regular file"; empty when it can be.
std::string OpenFailureReason(const std::string& path);

// Why `path` cannot be read whole as an input file: the system's reason for a
// missing or unreadable file, "Is a directory" for a folder, or that it is 2 GiB
// or more (the largest input the tool and the installer take is below 2 GiB).
// Ask only after a read failed: a file that reads fine gives a vague reason.
std::string ReadFailureReason(const std::string& path);

// The C library's text for the error number `code` (errno); empty for 0.
std::string SystemErrorText(int code);

}  // namespace sp::vendor
