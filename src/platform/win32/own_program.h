// The running program's own file when the ANSI code page cannot write its name:
// a Windows that does not take the UTF-8 code page that the manifest asks for
// (before Windows 10 1903) and a folder named in another script. OwnProgramPath
// then gives the name with '?' for what the code page lacks; no file can have
// that name, so it stands for the program's own file alone, which is opened
// through the wide-character API.
#pragma once

#include <windows.h>

#include <string>

namespace sp::platform {

// Opens the program's own file when `path` is the stand-in name that
// OwnProgramPath gave; INVALID_HANDLE_VALUE for any other path, or on failure.
HANDLE OpenOwnProgramByStandInName(const std::string& path, DWORD access, DWORD share);

}  // namespace sp::platform
