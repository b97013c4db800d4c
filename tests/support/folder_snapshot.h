// What a folder holds, read without following links, so that a test can compare
// a folder before and after a run, or with another version.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace sp::test {

// Everything below `root`: a file by its content (after its permission bits in
// octal and a blank, with `with_modes`), a symbolic link by "-> " and its target
// text, a folder by its name with a trailing "/". Names are relative, "/"-separated.
inline std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& root,
                                                         bool with_modes = false) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().lexically_relative(root).generic_string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            out[name] = "-> " + fs::read_symlink(it->path()).generic_string();
        } else if (fs::is_directory(status)) {
            out[name + "/"] = "";
        } else {
            std::string content;
            platform::ReadWholeFile(it->path().string(), &content);
            if (with_modes) {
                const auto mode = static_cast<unsigned>(status.permissions()) & 0777u;
                char octal[8];
                std::snprintf(octal, sizeof octal, "%03o ", mode);
                content = octal + content;
            }
            out[name] = content;
        }
    }
    return out;
}

}  // namespace sp::test
