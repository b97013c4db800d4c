/*
 * Turns a recorded read failure, or an errno value, into a short reason; a changed file, or a
 * system failure with code 0, falls through to "cannot be read to the end".
 */
#include "build/file_errors.h"

#include <cerrno>
#include <cstring>

namespace sp::vendor {

std::string FailureReason(const platform::Failure& failure) {
    using platform::FailureCause;
    switch (failure.cause) {
        case FailureCause::kIsFolder:
            return SystemErrorText(EISDIR);
        case FailureCause::kNotAFile:
            return "not a regular file";
        case FailureCause::kTooLarge:
            return "2 GiB or more, larger than an installer takes";
        case FailureCause::kChanged:
            break;
        case FailureCause::kSystem:
            if (failure.system_code != 0) return platform::SystemText(failure.system_code);
            break;
    }
    return "cannot be read to the end";
}

std::string SystemErrorText(int code) {
    // Code 0 gives an empty string, not the C library's text for 0.
    return code == 0 ? std::string() : std::string(std::strerror(code));
}

}  // namespace sp::vendor
