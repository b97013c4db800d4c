// Checks of the "install" settings before a package is built: every value must be
// one the installer takes, and the settings together must make an installer that
// can work. The installer itself never complains: a value it does not take
// ("Silent=yes", "ShowWelcome=true") quietly means "off", and a silent package
// without a folder can never install; so the tool says so while the vendor can
// still change it.
#pragma once

#include <string>
#include <vector>

#include "build/folder_compare.h"
#include "build/key_value_writer.h"

namespace sp::vendor {

// Checks one setting. The switches (ShowWelcome, ShowLicense, ShowNotes,
// ShowSelectPath, SmartVersionCheck, SimulatePatch, WriteLog) take 0 or 1;
// Silent takes 0, 1 or 2; RegistryPath is ROOT#SUBKEY[#VALUE NAME] with one of
// the four roots the installer knows, spelled as it spells them; IniPath is
// FILE#SECTION#KEY. Other keys are text. False with a reason that names the key
// and shows the value.
bool CheckSettingValue(const std::string& key, const std::string& value, std::string* error);

// What beside the settings decides whether they make sense.
struct SettingsContext {
    bool has_license = false;      // a license text is packed
    bool has_notes = false;        // release notes are packed
    bool allow_no_folder = false;  // a silent package without a folder is meant
};

// Checks every setting (CheckSettingValue), then the settings together: a silent
// package needs FixedPath, RegistryPath or IniPath (a warning instead when
// allow_no_folder); ShowLicense=1 and ShowNotes=1 need their texts. A text that
// is packed but never shown is a warning. False with the first reason.
bool CheckSettings(const std::vector<KeyValue>& settings, const SettingsContext& context,
                   std::vector<std::string>* warnings, std::string* error);

// Checks the settings that depend on the installer's system and on the files of
// the new version (`new_folder`; `windows` for a Windows stub):
//   - Run must name a file or link of the new version, relative to the folder:
//     the installer starts FOLDER/Run as one name, without arguments (a value
//     with arguments names no file and is refused, saying so). On Linux a file
//     must be executable; on Windows the shell opens any file (names compared
//     without regard to case, "\" or "/" between folders).
//   - FixedPath must not start with "~", which no installer expands; a relative
//     FixedPath is taken from the folder the installer is started in, which the
//     warning says.
bool CheckSettingsForTarget(const std::vector<KeyValue>& settings, const FolderSnapshot& new_folder,
                            bool windows, std::vector<std::string>* warnings, std::string* error);

}  // namespace sp::vendor
