// The installer's entry point. The whole run is RunInstaller's; the program's
// exit code is ExitCodeFor the session's outcome.
#include <windows.h>

#include "wizard/win32/run_installer.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return sp::win32::RunInstaller(instance);
}
