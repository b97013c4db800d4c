// Stands in for a rich edit library that someone left beside an installer in a
// Downloads folder. Whoever loads it finds the file "planted-dll-loaded.txt"
// beside it afterwards.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char path[MAX_PATH + 32];
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    DWORD cut = length;
    while (cut > 0 && path[cut - 1] != '\\')
        --cut;
    lstrcpyA(path + cut, "planted-dll-loaded.txt");
    HANDLE marker =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    return TRUE;
}
