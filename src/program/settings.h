// The package's "install" settings, read in one place: what each value means to
// the installer is decided here, and start-up, the vendor tool's inspect, its
// setting checks and its verify all read the settings through ParseSettings.
// Reading needs neither a window nor the package: only the text.
#pragma once

#include <string>

#include "session/page_model.h"
#include "session/session.h"

namespace sp {

// The shown names of a package that does not give them.
constexpr char kUnknownProduct[] = "<unknown>";
constexpr char kUnknownVersion[] = "<unknown version>";

struct InstallSettings {
    // ProgramFile and TargetFolder are left empty: the program's file and the
    // folder lookup are start-up's.
    SessionSettings settings;
    // The pages the package switches on; the progress page is always there. The
    // folder page is also shown when the folder lookup finds nothing, which only
    // start-up can know.
    bool PageShown[kPageCount] = {};
    // The welcome page's links and copyright line; empty: not shown.
    std::string web;
    std::string email;
    std::string copyright;
    // Where the folder is looked up, each given one overriding the one before:
    // RegistryPath (root#subkey#value name), IniPath (file#section#key), FixedPath.
    std::string registry_path;
    std::string ini_path;
    std::string fixed_path;

    // True when any folder source is given: the folder page then appears only
    // when the lookup finds nothing (or ShowSelectPath=1).
    bool FolderGiven() const {
        return !registry_path.empty() || !ini_path.empty() || !fixed_path.empty();
    }
};

// The settings of an "install" text. A switch is on only for the value "1"
// exactly ("true", "yes", "1 " read as off), Silent is 1 or 2 or else 0, and a
// missing name or version reads as kUnknownProduct or kUnknownVersion.
InstallSettings ParseSettings(const std::string& install);

}  // namespace sp
