#include "cli/remove_on_signal.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace sp::vendor {

namespace {

// The handler may touch only what is ready before the signal comes: a fixed
// buffer for the name, and a flag.
char g_path[4096];
volatile std::sig_atomic_t g_armed = 0;

#ifdef SIGHUP
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM};
#endif
using Handler = void (*)(int);
Handler g_previous[sizeof(kSignals) / sizeof(kSignals[0])];

extern "C" void RemoveAndEnd(int signal_number) {
    if (g_armed) std::remove(g_path);  // unlink(2): nothing the handler cannot do
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered once the handler returns
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
    if (path.size() >= sizeof(g_path)) return;  // no such name can be created anyway
    std::memcpy(g_path, path.c_str(), path.size() + 1);
    g_armed = 1;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        g_previous[i] = std::signal(kSignals[i], RemoveAndEnd);
        if (g_previous[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
    }
}

RemoveOnSignal::~RemoveOnSignal() {
    if (!g_armed) return;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        if (g_previous[i] != SIG_ERR) std::signal(kSignals[i], g_previous[i]);
    g_armed = 0;
}

}  // namespace sp::vendor
