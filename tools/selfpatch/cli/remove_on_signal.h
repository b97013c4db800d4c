// Leaves no temporary output behind when the tool is stopped: while a
// RemoveOnSignal lives, Ctrl-C (SIGINT), SIGTERM and SIGHUP first remove its file
// and then end the program as the signal would have ended it (so the shell still
// sees a program ended by Ctrl-C). A signal that was ignored when it came to life
// stays ignored (a build started with nohup survives the terminal's end). One at
// a time.
#pragma once

#include <string>

namespace sp::vendor {

class RemoveOnSignal {
  public:
    explicit RemoveOnSignal(const std::string& path);
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

}  // namespace sp::vendor
