/*
 * Checks install settings before a package is built. Each value is checked alone against the forms
 * the installer takes. The settings are then checked together after a round trip through the
 * settings writer and the installer's parser, so these checks see what the installer would see.
 * CheckSettings needs only the settings and what is packed; CheckSettingsForTarget also needs the
 * new version's files and the installer's system. Each check stops at the first error, filling
 * `error`, and appends warnings that do not stop the build.
 */
#include "build/setting_checks.h"

#include <algorithm>
#include <filesystem>

#include "package/package_names.h"
#include "platform/platform.h"
#include "program/settings.h"
#include "program/startup.h"

namespace sp::vendor {

namespace {

// The keys that take only 0 or 1.
constexpr const char* kSwitches[] = {kKeyShowWelcome,    kKeyShowLicense,       kKeyShowNotes,
                                     kKeyShowSelectPath, kKeySmartVersionCheck, kKeySimulatePatch,
                                     kKeyWriteLog};

// Keys match without regard to ASCII case, so a key in other capitals is checked all the same.
bool SameKey(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Formats key and value for messages, such as: the setting Silent="yes".
std::string Setting(const std::string& key, const std::string& value) {
    return "the setting " + key + "=\"" + value + "\"";
}

// The settings as the installer will read them from the text the builder
// writes of them. False when no such text can be written: the writer refuses
// the settings then, saying why.
bool AsTheInstallerReads(const std::vector<KeyValue>& settings, InstallSettings* parsed) {
    // The writer's own reason is dropped: when this fails, callers skip their checks and return
    // true.
    std::string text, unused;
    if (!WriteKeyValueText(settings, &text, &unused)) return false;
    *parsed = ParseSettings(text);
    return true;
}

// The file or link of `folder` that `relative` names, as the installer's system
// would find it; empty when there is none.
std::string FindInNewVersion(const FolderSnapshot& folder, std::string relative, bool windows) {
    // Backslashes become slashes and normalising folds "." and "dir/.." parts, so "./bin/../app"
    // is looked up as "app".
    if (windows) std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string normal = std::filesystem::path(relative).lexically_normal().generic_string();
    // A name that is empty, absolute or leads out of the folder names nothing inside it.
    if (normal.empty() || normal[0] == '/' || normal.rfind("..", 0) == 0) return std::string();
    if (folder.files.count(normal) || folder.links.count(normal)) return normal;
    // Only Windows tries again without case, and then among the files only, not the links.
    // "Bin/App.EXE" finds "bin/app.exe" and returns the snapshot's spelling.
    if (!windows) return std::string();
    // Windows compares names without regard to case (ASCII letters here).
    const auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const std::string wanted = lower(normal);
    for (const auto& [path, facts] : folder.files) {
        (void)facts;
        if (lower(path) == wanted) return path;
    }
    return std::string();
}

bool IsAbsoluteFolder(const std::string& path, bool windows) {
    // On Windows, a leading separator or a drive letter, colon and separator counts: "C:\app" and
    // "\app" are absolute, "C:app" is not.
    if (!windows) return !path.empty() && path[0] == '/';
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    return (!path.empty() && separator(path[0])) ||
           (path.size() >= 3 && path[1] == ':' && separator(path[2]));
}

}  // namespace

bool CheckSettingValue(const std::string& key, const std::string& value, std::string* error) {
    for (const char* name : kSwitches)
        if (SameKey(key, name) && value != "0" && value != "1") {
            *error =
                Setting(key, value) + " is not one the installer takes: give 1 (on) or 0 (off)";
            return false;
        }
    if (SameKey(key, kKeySilent) && value != "0" && value != "1" && value != "2") {
        *error = Setting(key, value) +
                 " is not one the installer takes: give 0 (the wizard), 1 (no pages) or 2 (no "
                 "pages and no message boxes)";
        return false;
    }
    // Up to three fields, used only by the two path keys below.
    std::string first, second, third;
    SplitFields(value, &first, &second, &third);
    if (SameKey(key, kKeyRegistryPath)) {
        platform::RegistryRoot root;
        // The root must be one RegistryRootNamed knows and the subkey must be given; the value
        // name may be empty.
        if (!platform::RegistryRootNamed(first, &root)) {
            *error = Setting(key, value) +
                     " does not start with a root the installer opens: HKEY_CLASSES_ROOT, "
                     "HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS, in capitals";
            return false;
        }
        if (second.empty()) {
            *error = Setting(key, value) + " names no key: give ROOT#SUBKEY#VALUE NAME";
            return false;
        }
    }
    if (SameKey(key, kKeyIniPath) && (first.empty() || second.empty() || third.empty())) {
        *error = Setting(key, value) + " is not FILE#SECTION#KEY";
        return false;
    }
    return true;
}

bool CheckSettings(const std::vector<KeyValue>& settings, const SettingsContext& context,
                   std::vector<std::string>* warnings, std::string* error) {
    for (const KeyValue& pair : settings)
        if (!CheckSettingValue(pair.key, pair.value, error)) return false;

    InstallSettings parsed;
    if (!AsTheInstallerReads(settings, &parsed)) return true;
    const int silent = parsed.settings.SilentMode;
    // A silent mode without any folder setting is an error, or only a warning when allow_no_folder
    // is set.
    if (silent != 0 && !parsed.FolderGiven()) {
        const std::string why = std::string(kKeySilent) + "=" + std::to_string(silent) +
                                " without " + kKeyFixedPath + ", " + kKeyRegistryPath + " or " +
                                kKeyIniPath +
                                ": a silent installer has no page to ask for the folder, so it "
                                "can never install";
        if (!context.allow_no_folder) {
            *error = why + " (--allow-no-folder builds it all the same)";
            return false;
        }
        warnings->push_back(why);
    }
    // One row per optional text: its key, its page's index in PageShown, whether it is packed, and
    // the option and page named in messages.
    const struct {
        const char* key;
        int page_shown;
        bool packed;
        const char* option;
        const char* page;
    } texts[] = {{kKeyShowLicense, PageLicense, context.has_license, "--license", "license"},
                 {kKeyShowNotes, PageReleaseNotes, context.has_notes, "--notes", "release notes"}};
    for (const auto& t : texts) {
        const bool shown = parsed.PageShown[t.page_shown];
        // A shown page without its text is an error; a packed text whose page is hidden is only a
        // warning.
        if (shown && !t.packed) {
            *error = std::string(t.key) + "=1 without " + t.option + ": the " + t.page +
                     " page would be empty";
            return false;
        }
        if (!shown && t.packed)
            warnings->push_back(std::string(t.option) + " is packed, but " + t.key +
                                "=0: the wizard never shows it");
    }
    return true;
}

bool CheckSettingsForTarget(const std::vector<KeyValue>& settings, const FolderSnapshot& new_folder,
                            bool windows, std::vector<std::string>* warnings, std::string* error) {
    InstallSettings parsed;
    if (!AsTheInstallerReads(settings, &parsed)) return true;
    if (const std::string& run = parsed.settings.Run; !run.empty()) {
        const std::string found = FindInNewVersion(new_folder, run, windows);
        // Before refusing, each prefix up to a blank is tried in turn, so "app --quiet" finds
        // "app" and the message says arguments are not taken. Otherwise the message shows where
        // the installer would look.
        if (found.empty()) {
            *error = Setting(kKeyRun, run) + " names no file of the new version";
            // A program with arguments: the installer takes the value as one name.
            for (size_t blank = run.find(' '); blank != std::string::npos;
                 blank = run.find(' ', blank + 1))
                if (!FindInNewVersion(new_folder, run.substr(0, blank), windows).empty()) {
                    *error += ": the installer starts Run as one file name, without arguments (" +
                              run.substr(0, blank) +
                              " is a file; a script of the new version can pass the arguments)";
                    return false;
                }
            *error += " (the installer starts it in the folder it updates: FOLDER/" + run + ")";
            return false;
        }
        const auto file = new_folder.files.find(found);
        // Only a name found in `files` is checked for execute bits, and only off Windows: mode
        // 0644 is refused, 0755 passes.
        if (!windows && file != new_folder.files.end() && (file->second.mode & 0111) == 0) {
            *error = Setting(kKeyRun, run) + ": " + found +
                     " is not executable in the new version, so the installer cannot start it";
            return false;
        }
    }
    if (const std::string& fixed = parsed.fixed_path; !fixed.empty()) {
        // A leading ~ is an error. A path that is not absolute is only a warning, since the
        // installer still takes it.
        if (fixed[0] == '~') {
            *error = Setting(kKeyFixedPath, fixed) +
                     " starts with ~, which the installer does not expand: give the whole path";
            return false;
        }
        if (!IsAbsoluteFolder(fixed, windows))
            warnings->push_back(Setting(kKeyFixedPath, fixed) +
                                " is relative: the installer takes it from the folder it is "
                                "started in, wherever that is");
    }
    return true;
}

}  // namespace sp::vendor
