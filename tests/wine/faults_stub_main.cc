// The Windows installer for the tests of interrupted runs: the real program on
// the real window, with the platform's fault plan taken from the environment.
//   SELFPATCH_STOP_AT_CHANGE=K    the process ends (as a kill would: no clean-up,
//                                 exit code 86) just before its K-th change to the disk
//   SELFPATCH_COUNT_CHANGES=FILE  the number of changes made is written to FILE at
//                                 the end
//   SELFPATCH_TRACE_CHANGES=FILE  the changes and flushes, one a line in their order,
//                                 are written to FILE at the end (the fault plan's
//                                 trace: "create P", "rmdir P", "flush ...")
//   SELFPATCH_PAUSE_AT_CHANGE=K   just before its K-th change the run creates the
//   SELFPATCH_PAUSE_FILE=FILE     file FILE and waits, letting no message through,
//                                 until it is gone: a test acts on a run held there
//   SELFPATCH_NO_RIGHTS=FOLDER    this user may not change FOLDER; a copy started
//                                 with --folder (as the one started as administrator
//                                 is) may
//   SELFPATCH_ELEVATE_PLAINLY=1   that copy is started without asking for rights
//   SELFPATCH_FILE_HOLDERS=TEXT   the programs named as holding any file in use, in
//                                 place of the system's answer ("Demo App (process 4412)")
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault_plan_for_testing.h"
#include "wizard/win32/run_installer.h"

namespace {

int pause_at_change = 0;
std::string pause_file;
std::vector<std::string> trace;

std::string Environment(const char* name) {
    char value[MAX_PATH * 2] = "";
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

void PauseAt(int change) {
    if (change != pause_at_change) return;
    HANDLE marker = CreateFileA(pause_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return;
    CloseHandle(marker);
    while (GetFileAttributesA(pause_file.c_str()) != INVALID_FILE_ATTRIBUTES)
        Sleep(10);
}

void TakeFaultPlan() {
    sp::platform::FaultPlan& plan = sp::platform::Faults();
    if (const std::string stop = Environment("SELFPATCH_STOP_AT_CHANGE"); !stop.empty()) {
        plan.stop_at_change = std::atoi(stop.c_str());
        plan.exit_at_stop = true;
    }
    pause_at_change = std::atoi(Environment("SELFPATCH_PAUSE_AT_CHANGE").c_str());
    pause_file = Environment("SELFPATCH_PAUSE_FILE");
    if (pause_at_change > 0 && !pause_file.empty()) plan.before_change = &PauseAt;
    if (!Environment("SELFPATCH_TRACE_CHANGES").empty()) plan.trace = &trace;
    plan.holders = Environment("SELFPATCH_FILE_HOLDERS");
    if (std::strstr(GetCommandLineA(), " --folder ") == nullptr)
        plan.no_rights = Environment("SELFPATCH_NO_RIGHTS");
    plan.elevate_plainly = Environment("SELFPATCH_ELEVATE_PLAINLY") == "1";
}

void WriteFile(const char* variable, const std::string& text) {
    const std::string path = Environment(variable);
    if (path.empty()) return;
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

void WriteWhatWasDone() {
    WriteFile("SELFPATCH_COUNT_CHANGES", std::to_string(sp::platform::Faults().changes) + "\n");
    std::string lines;
    for (const std::string& event : trace)
        lines += event + "\n";
    WriteFile("SELFPATCH_TRACE_CHANGES", lines);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    TakeFaultPlan();
    const int code = sp::win32::RunInstaller(instance);
    WriteWhatWasDone();
    return code;
}
