// Starting programs and handlers, and the local date and time, on POSIX.
#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace sp::platform {

namespace {

// Runs `argv` detached (double fork, so no zombie is left and nothing is waited
// for), in `folder` when it is not empty, with standard output and error
// discarded. False when it could not be started, with the errno of the failed
// chdir or exec: the grandchild sends it through a pipe that a successful exec
// closes.
bool SpawnDetached(const char* const argv[], const std::string& folder, int* error) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        *error = errno;
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        *error = errno;
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return false;
    }
    if (child == 0) {
        close(pipe_ends[0]);
        setsid();
        if (fork() != 0) _exit(0);
        const auto fail = [&](int code) {
            if (write(pipe_ends[1], &code, sizeof code) < 0) {
            }
            _exit(127);
        };
        if (!folder.empty() && chdir(folder.c_str()) != 0) fail(errno);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(argv[0], const_cast<char* const*>(argv));
        fail(errno);
    }
    close(pipe_ends[1]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t got;
    while ((got = read(pipe_ends[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    close(pipe_ends[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        *error = code;
        return false;
    }
    return true;
}

}  // namespace

bool OpenWithShell(const std::string& target) {
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    int error;
    return SpawnDetached(argv, std::string(), &error);
}

bool StartProgram(const std::string& path, const std::string& working_folder, std::string* reason) {
    // A path without a slash would be searched on PATH by execvp; it never is here,
    // since the caller always gives the folder.
    const std::string program = path.find('/') == std::string::npos ? "./" + path : path;
    const char* argv[] = {program.c_str(), nullptr};
    int error = 0;
    if (SpawnDetached(argv, working_folder, &error)) return true;
    *reason = std::strerror(error);
    return false;
}

void SetShellOwnerWindow(intptr_t) {}

std::string UserTempFolder() {
    const char* given = getenv("TMPDIR");
    std::string folder = given != nullptr && given[0] == '/' ? given : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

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

// Linux has no start that asks for rights: a folder of root's is root's to update.
ElevatedStart StartElevated(const std::string&, const std::string&, intptr_t*) {
    return ElevatedStart::kUnavailable;
}

bool WaitForProgram(intptr_t, int, int*) {
    return true;
}

}  // namespace sp::platform
