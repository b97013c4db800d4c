// Writing the tool's outputs: through a temporary file beside the target, so that
// a failure never leaves a partial or stale output under the final name.
//
// Every function that can fail takes `reason`, which receives the system's text
// for the failure ("Permission denied", "No space left on device") when it gives
// one, else stays empty. It may be null.
#pragma once

#include <string>
#include <string_view>

namespace sp::vendor {

// The temporary file beside `path`: "<path>.selfpatch-partial".
std::string PartialName(const std::string& path);

// Writes `data` as the whole content of `path`, through its PartialName
// renamed to it once complete (an earlier file of that name is removed just
// before). False on failure (the temporary file is removed).
bool WriteReplacing(const std::string& path, std::string_view data, std::string* reason = nullptr);

// The two halves of WriteReplacing: writes the temporary file (false on failure,
// the temporary file then removed), then renames it over `path` (false on
// failure, removed too).
bool WritePartial(const std::string& path, std::string_view data, std::string* reason = nullptr);
bool CommitPartial(const std::string& path, std::string* reason = nullptr);

// Removes the temporary file that WriteReplacing would use for `path`.
void RemovePartial(const std::string& path);

// True when `a` and `b` name one file: the same device and inode (on Windows
// the same volume and file index), so also through a hard or a symbolic link.
// False when either does not exist. An output that is one of the command's
// inputs is refused with this before anything is read or written.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace sp::vendor
