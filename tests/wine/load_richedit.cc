// Loads the rich edit library the ordinary way, searching the program's own
// folder first. The planting test runs it beside a planted copy to show that the
// copy would be found by a program that does not restrict its DLL search.
#include <windows.h>

int main() {
    return LoadLibraryA("Msftedit.dll") != nullptr ? 0 : 1;
}
