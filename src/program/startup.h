// Start-up: turns the package appended to the program's own file into ready
// session settings, fills the window, finds the installation folder, chooses the
// wizard's pages, and hands over to the silent run or the first page.
#pragma once

#include <string>

#include "session/session.h"

namespace sp {

// The text of the Windows installer's box when it cannot even create its window;
// the message catalogue is not loaded at that point.
constexpr char kErrorInitializing[] = "Error initializing update.";

// What the window start handler hands over to once the settings are ready.
struct StartHooks {
    void (*run_silent)(Session& session) = nullptr;  // SilentMode 1 or 2
    void (*show_page)(Session& session) = nullptr;   // the wizard's first page
};

// Opens the package of `program_file`, loads texts and settings, fills the window
// and chooses the pages. True when the settings are ready. False when the
// package lacks "messages" or "install". When the archive itself cannot be opened
// (an installer cut short), or "messages" or "install" cannot be read whole, it
// shows MsgInstallerDamaged (the built-in text while no catalogue is loaded),
// releases the package, sets session.end_now with the outcome kInstallerDamaged
// and returns false.
bool InitUpdate(Session& session, const std::string& program_file);

// The window start handler: InitUpdate (a failure shows PatchCorrupt, releases the
// package and sets end_now with the outcome kPackageIncomplete, or leaves
// InitUpdate's kInstallerDamaged), the captions and the window's
// caption from WindowTitle given to the view with the pages' content, then the
// silent run or the first page.
void OnWindowStart(Session& session, const std::string& program_file, const StartHooks& hooks);

// The argument with which the wizard hands a folder over to a copy of itself
// started as administrator: --folder "FOLDER".
constexpr char kFolderArgument[] = "--folder";

// The folder of a --folder "FOLDER" argument in a Windows command line (the
// program's name first); empty when there is none.
std::string FolderArgument(const std::string& command_line);

// Sets the captions of the eight buttons and labels from the message catalogue.
void SetCaptions(PageContent* content);

// Splits a three-field "a#b#c" value: the first field is the text before the
// first "#", the second the text up to the second "#", the third everything after
// it (further "#" included).
void SplitFields(const std::string& value, std::string* first, std::string* second,
                 std::string* third);

// The folder that a "RegistryPath" value (root#subkey#value name) names; empty on
// any failure. Roots are taken only as exactly "HKEY_CLASSES_ROOT",
// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" or "HKEY_USERS".
std::string ReadRegistryFolder(const std::string& value);

// The folder that an "IniPath" value (file#section#key) names; empty when no such
// file exists or the section or key is missing.
std::string ReadIniFolder(const std::string& value);

}  // namespace sp
