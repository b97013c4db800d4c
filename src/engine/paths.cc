/*
 * Builds and checks the paths of an update run with the platform's separator. Entry names and list
 * lines are first judged by name in IsInsideRelativePath, then joined to the target folder and
 * judged on the disk by platform::ResolvesInside in StaysInTarget; PathInTarget and
 * EntryPathInTarget combine both checks. Names may carry "/" or "\", and an empty string stands
 * for a path that was refused.
 */
#include "engine/paths.h"

#include <cctype>

#include "platform/platform.h"

namespace sp {

namespace {

constexpr char kSep = platform::kSeparator;
constexpr bool kWindowsPaths = platform::kSeparator == '\\';

std::string WithNativeSeparators(std::string s) {
    for (char& c : s)
        if (c == '/') c = kSep;
    return s;
}

// Windows drops trailing dots and blanks from a path component, so "..." and
// ".. " both name the parent folder there.
bool ClimbsOnWindows(const std::string& component) {
    size_t dots = 0;
    for (char c : component) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    // A single dot, with or without blanks, names the folder itself and passes; an empty component
    // has zero dots and passes too.
    return dots >= 2;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& relative) {
    // An empty folder still gets the separator: JoinPath("", "a") gives "/a" on POSIX.
    if (!folder.empty() && folder.back() == kSep) return folder + relative;
    return folder + kSep + relative;
}

std::string EntryDisplayPath(const std::string& name) {
    const std::string path = WithNativeSeparators(name);
    const size_t first = path.find(kSep);
    return first == std::string::npos ? path : path.substr(first + 1);
}

std::string EntryTargetPath(const std::string& target_folder, const std::string& name,
                            size_t prefix_length) {
    const std::string path = WithNativeSeparators(name);
    // Example: "update/sub/file.dat" with prefix_length 6 keeps "/sub/file.dat" with native
    // separators; a name no longer than the prefix adds nothing, which leaves the target folder
    // itself.
    return target_folder + (prefix_length < path.size() ? path.substr(prefix_length) : "");
}

std::string WithoutTrailingSeparator(const std::string& path) {
    if (!path.empty() && path.back() == kSep) return path.substr(0, path.size() - 1);
    return path;
}

std::string FolderPart(const std::string& path) {
    size_t last = path.rfind(kSep);
    if (kWindowsPaths) {
        const size_t colon = path.rfind(':');
        // A colon after the last separator ends the folder part, so "C:file" gives "C:".
        if (colon != std::string::npos && (last == std::string::npos || colon > last)) last = colon;
    }
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

bool IsInsideRelativePath(const std::string& relative) {
    // A leading separator is refused here because the loop below would take it as an empty first
    // component and let it pass.
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\') return false;
    // The system reads a name only up to a zero byte: "sub/..\0x" would be checked
    // as a harmless component and opened as "sub/..".
    if (relative.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // The bound includes the size itself so that the text after the last separator is checked too;
    // a trailing separator yields an empty last component, and empty components such as the one in
    // "a//b" pass.
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string::npos) end = relative.size();
        const std::string component = relative.substr(start, end - start);
        if (component == "..") return false;
        if (kWindowsPaths &&
            (ClimbsOnWindows(component) || component.find(':') != std::string::npos))
            return false;
        start = end + 1;
    }
    return true;
}

std::string KeptBackupPath(const std::string& target_folder, const std::string& backup_path) {
    std::string path = backup_path;
    // At least one character is kept, so "/" stays "/" and is then refused by the POSIX test
    // below, which needs more than one character.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    if (path.empty() || path.find('\0') != std::string::npos) return std::string();
    if (IsInsideRelativePath(path)) return WithNativeSeparators(JoinPath(target_folder, path));
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    // On Windows "C:\x" and "\\server\share" count as absolute while "C:x" and "\x" do not; on
    // POSIX any path that begins with "/" counts, except "/" alone.
    const bool absolute =
        kWindowsPaths ? (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                         path[1] == ':' && separator(path[2])) ||
                            (path.size() > 2 && separator(path[0]) && separator(path[1]))
                      : path[0] == '/' && path.size() > 1;
    return absolute ? WithNativeSeparators(path) : std::string();
}

bool StaysInTarget(const std::string& target_folder, const std::string& path, LastLink last) {
    // A link taken as itself is judged by the folder that holds it.
    if (last == LastLink::kAsLink && platform::IsLink(path))
        return platform::ResolvesInside(target_folder, WithoutTrailingSeparator(FolderPart(path)));
    return platform::ResolvesInside(target_folder, path);
}

std::string PathInTarget(const std::string& target_folder, const std::string& relative,
                         LastLink last) {
    if (!IsInsideRelativePath(relative)) return std::string();
    const std::string path = JoinPath(target_folder, relative);
    return StaysInTarget(target_folder, path, last) ? path : std::string();
}

std::string EntryPathInTarget(const std::string& target_folder, const std::string& name,
                              size_t prefix_length, LastLink last) {
    // The character at prefix_length is skipped as the separator after the prefix; a name exactly
    // one character longer leaves an empty rest, which IsInsideRelativePath refuses.
    if (name.size() <= prefix_length || !IsInsideRelativePath(name.substr(prefix_length + 1)))
        return std::string();
    const std::string path = EntryTargetPath(target_folder, name, prefix_length);
    return StaysInTarget(target_folder, path, last) ? path : std::string();
}

}  // namespace sp
