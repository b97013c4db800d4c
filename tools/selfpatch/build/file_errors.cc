#include "build/file_errors.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace sp::vendor {

std::string OpenFailureReason(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return ec.message();
    if (fs::is_directory(status)) return SystemErrorText(EISDIR);
    if (!fs::is_regular_file(status)) return "not a regular file";
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return errno != 0 ? SystemErrorText(errno) : "cannot be opened";
    std::fclose(file);
    return std::string();
}

std::string ReadFailureReason(const std::string& path) {
    const std::string why = OpenFailureReason(path);
    if (!why.empty()) return why;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size >= 0x80000000u) return "2 GiB or more, larger than an installer takes";
    return "cannot be read to the end";
}

std::string SystemErrorText(int code) {
    return code == 0 ? std::string() : std::string(std::strerror(code));
}

}  // namespace sp::vendor
