// Starting programs and handlers, and the local date and time, on POSIX.
#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/platform.h"

namespace sp::platform {

namespace {

// Runs `argv` detached (double fork, so no zombie is left and nothing is waited
// for), in `folder` when it is not empty, with standard output and error
// discarded. Failures are silent.
void SpawnDetached(const char* const argv[], const std::string& folder) {
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        setsid();
        if (fork() != 0) _exit(0);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    int status;
    waitpid(child, &status, 0);
}

}  // namespace

void OpenWithShell(const std::string& target) {
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    SpawnDetached(argv, std::string());
}

void StartProgram(const std::string& path, const std::string& working_folder) {
    // A path without a slash would be searched on PATH by execvp; it never is here,
    // since the caller always gives the folder.
    const std::string program = path.find('/') == std::string::npos ? "./" + path : path;
    const char* argv[] = {program.c_str(), nullptr};
    SpawnDetached(argv, working_folder);
}

void SetShellOwnerWindow(intptr_t) {}

std::string LocalDateTimeText() {
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return std::string();
    // The program never calls setlocale, so plain strftime gives the "C" forms.
    // The user's forms come from the environment (LC_ALL, LC_TIME, LANG), as
    // `date +%x` takes them; an unknown or uninstalled locale gives the "C" forms.
    char date[128], clock[128];
    const locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (user != static_cast<locale_t>(0)) {
        if (strftime_l(date, sizeof date, "%x", &local, user) == 0) date[0] = '\0';
        if (strftime_l(clock, sizeof clock, "%X", &local, user) == 0) clock[0] = '\0';
        freelocale(user);
    } else {
        if (strftime(date, sizeof date, "%x", &local) == 0) date[0] = '\0';
        if (strftime(clock, sizeof clock, "%X", &local) == 0) clock[0] = '\0';
    }
    return std::string(date) + " " + clock;
}

}  // namespace sp::platform
