// The terminal on POSIX: /dev/tty for answers, termios for the key-by-key mode,
// poll() so that waiting can be ended by Ctrl-C, SIGINT caught into a flag, and
// SIGTERM and SIGHUP into another.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace sp::platform {

namespace {

// Set by the SIGINT handler that InterruptCatcher installs, and cleared by its constructor and by
// TakeInterrupt. While it is set, WaitReadable returns 0 at once, so every terminal read ends with
// kInterrupted until the flag is taken.
volatile sig_atomic_t g_interrupted = 0;
// Set by SIGTERM and SIGHUP, which share one handler. It is read and cleared the same way, through
// TakeTermination.
volatile sig_atomic_t g_terminated = 0;
// Set by SIGCONT when a stopped process goes on. Only line reads wake on it; ReadTerminalKey
// passes false and ignores it.
volatile sig_atomic_t g_continued = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

void OnTermination(int) {
    g_terminated = 1;
}

void OnContinue(int) {
    g_continued = 1;
}

// Returns -1 for a value outside the enum; isatty and the TIOCGWINSZ ioctl then fail on it, giving
// false or the fallback.
int StreamFd(StdStream stream) {
    switch (stream) {
        case StdStream::kInput:
            return STDIN_FILENO;
        case StdStream::kOutput:
            return STDOUT_FILENO;
        case StdStream::kError:
            return STDERR_FILENO;
    }
    return -1;
}

// Waits until `fd` can be read. 1: ready; 0: a signal is waiting; -1: error.
// The wait is cut into short slices: a signal that arrives just before poll()
// starts would otherwise go unseen until the next key.
int WaitReadable(int fd, bool wake_on_continue) {
    constexpr int kSliceMs = 200;
    for (;;) {
        // The flags are checked before each slice, so a signal that lands while poll is not yet
        // waiting still ends the wait within one slice, at most about 200 ms.
        if (g_interrupted || g_terminated || (wake_on_continue && g_continued)) return 0;
        struct pollfd p = {fd, POLLIN, 0};
        const int n = poll(&p, 1, kSliceMs);
        if (n > 0) return 1;
        // A timed-out slice (n == 0) or an interrupted poll (EINTR) loops back and checks the
        // flags again.
        if (n < 0 && errno != EINTR) return -1;
    }
}

}  // namespace

bool IsTerminal(StdStream stream) {
    return isatty(StreamFd(stream)) == 1;
}

File OpenControllingTerminal() {
    // Answers come from the controlling terminal even when standard input is redirected. No
    // terminal, or a descriptor that is not a tty, gives a closed File.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return File();
    if (isatty(fd) != 1) {
        ::close(fd);
        return File();
    }
    return File(fd);
}

void WriteTerminal(const File& terminal, std::string_view text) {
    if (!terminal.IsOpen()) return;
    const int fd = static_cast<int>(terminal.native());
    // Loops over short writes and retries on EINTR. Any other error, or a write of zero bytes,
    // drops the rest of the text without a report.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Returns kLine for a line ended by LF, and also for a partial line when input ends or fails after
// at least one byte. Returns kEnd when nothing was read. Example: "ab" then end of input gives
// kLine with "ab"; end of input at once gives kEnd.
LineRead ReadTerminalLine(const File& terminal, std::string* line) {
    line->clear();
    if (!terminal.IsOpen()) return LineRead::kEnd;
    const int fd = static_cast<int>(terminal.native());
    bool got_any = false;
    for (;;) {
        // With true, a SIGCONT also ends the wait with kInterrupted; the caller tells it apart
        // from Ctrl-C through TakeInterrupt and TakeContinued.
        const int ready = WaitReadable(fd, true);
        if (ready == 0) return LineRead::kInterrupted;
        if (ready < 0) return got_any ? LineRead::kLine : LineRead::kEnd;
        // One byte at a time: whatever follows the line end stays for the next
        // reader (a key typed ahead for the run, say).
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return got_any ? LineRead::kLine : LineRead::kEnd;
        got_any = true;
        if (c == '\n') return LineRead::kLine;
        // A CR is dropped wherever it appears, so a CRLF line end gives the same line as a bare
        // LF.
        if (c == '\r') continue;
        // Bytes past kMaxTerminalLine are still read and thrown away, so the line is cut but the
        // input up to its LF is used up.
        if (line->size() < kMaxTerminalLine) line->push_back(c);
    }
}

// Without KeyByKeyMode, a terminal in canonical mode hands bytes over only after Enter. The key is
// the raw byte, 0 to 255.
LineRead ReadTerminalKey(const File& terminal, int* key) {
    *key = -1;
    if (!terminal.IsOpen()) return LineRead::kEnd;
    const int fd = static_cast<int>(terminal.native());
    for (;;) {
        const int ready = WaitReadable(fd, false);
        if (ready == 0) return LineRead::kInterrupted;
        if (ready < 0) return LineRead::kEnd;
        unsigned char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return LineRead::kEnd;
        *key = c;
        return LineRead::kLine;
    }
}

// Never blocks, because poll has a zero timeout. It returns -1 when no byte is waiting, on error,
// or on hang-up without data.
int PollTerminalKey(const File& terminal) {
    if (!terminal.IsOpen()) return -1;
    const int fd = static_cast<int>(terminal.native());
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return -1;
    unsigned char c;
    if (::read(fd, &c, 1) != 1) return -1;
    return c;
}

struct KeyByKeyMode::Saved {
    struct termios mode;
};

// On any failure saved_ stays null, so the destructor restores nothing. native_ and saved_ are set
// only after tcsetattr succeeds.
KeyByKeyMode::KeyByKeyMode(const File& terminal) {
    if (!terminal.IsOpen()) return;
    const int fd = static_cast<int>(terminal.native());
    auto saved = std::make_unique<Saved>();
    if (tcgetattr(fd, &saved->mode) != 0) return;
    struct termios raw = saved->mode;
    // With ISIG cleared, Ctrl-C arrives as a byte instead of raising SIGINT while this mode is on.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // VMIN 1 and VTIME 0 make a read wait for at least one byte, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: what was typed ahead is kept and read as keys.
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
    native_ = fd;
    saved_ = std::move(saved);
}

KeyByKeyMode::~KeyByKeyMode() {
    // TCSAFLUSH discards input that was not yet read when the mode ends.
    if (saved_ != nullptr) tcsetattr(static_cast<int>(native_), TCSAFLUSH, &saved_->mode);
}

int TerminalColumns(StdStream stream, int fallback) {
    struct winsize size;
    // A width of zero counts as unknown and gives the fallback.
    if (ioctl(StreamFd(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return fallback;
    return size.ws_col;
}

namespace {

bool WindowSize(const File& terminal, struct winsize* size) {
    return terminal.IsOpen() && ioctl(static_cast<int>(terminal.native()), TIOCGWINSZ, size) == 0;
}

}  // namespace

int TerminalColumns(const File& terminal, int fallback) {
    struct winsize size;
    return WindowSize(terminal, &size) && size.ws_col > 0 ? size.ws_col : fallback;
}

int TerminalRows(const File& terminal, int fallback) {
    struct winsize size;
    return WindowSize(terminal, &size) && size.ws_row > 0 ? size.ws_row : fallback;
}

struct InterruptCatcher::Saved {
    struct sigaction interrupt;
    struct sigaction pipe;
    struct sigaction terminate;
    struct sigaction hang_up;
    struct sigaction resume;
};

// Each signal's earlier action is kept in Saved, and the destructor puts back all five. Each flag
// is cleared before its handler goes in, so a signal left from an earlier catcher is not seen.
InterruptCatcher::InterruptCatcher() : saved_(std::make_unique<Saved>()) {
    g_interrupted = 0;
    struct sigaction catcher = {};
    catcher.sa_handler = OnInterrupt;
    sigemptyset(&catcher.sa_mask);
    // Other calls go on after the signal; only a waiting poll() sees it.
    catcher.sa_flags = SA_RESTART;
    sigaction(SIGINT, &catcher, &saved_->interrupt);
    g_terminated = 0;
    struct sigaction terminator = catcher;
    terminator.sa_handler = OnTermination;
    sigaction(SIGTERM, &terminator, &saved_->terminate);
    sigaction(SIGHUP, &terminator, &saved_->hang_up);
    g_continued = 0;
    struct sigaction resumer = catcher;
    resumer.sa_handler = OnContinue;
    sigaction(SIGCONT, &resumer, &saved_->resume);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process.
    sigaction(SIGPIPE, &ignore, &saved_->pipe);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGINT, &saved_->interrupt, nullptr);
    sigaction(SIGPIPE, &saved_->pipe, nullptr);
    sigaction(SIGTERM, &saved_->terminate, nullptr);
    sigaction(SIGHUP, &saved_->hang_up, nullptr);
    sigaction(SIGCONT, &saved_->resume, nullptr);
}

// Reads, then clears. A second signal between the test and the clear merges into the one taken.
bool TakeInterrupt() {
    if (!g_interrupted) return false;
    g_interrupted = 0;
    return true;
}

bool TakeTermination() {
    if (!g_terminated) return false;
    g_terminated = 0;
    return true;
}

bool TakeContinued() {
    if (!g_continued) return false;
    g_continued = 0;
    return true;
}

}  // namespace sp::platform
