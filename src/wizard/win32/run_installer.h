// The installer's whole run on Windows, as its entry point starts it: hardened
// DLL loading, the wizard window, start-up (which may run silently) and the
// message loop until the window closes. The shipped stub and the test programs
// built on the same window call it alike.
#pragma once

#include <windows.h>

namespace sp::win32 {

// Runs the installer whose package is appended to this program's own file;
// returns the program's exit code, ExitCodeFor the session's outcome (or for
// kNoWindow when no window can be made).
int RunInstaller(HINSTANCE instance);

}  // namespace sp::win32
