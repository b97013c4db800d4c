#!/usr/bin/env python3
"""Runs an installer as a person or a script would, for the end-to-end tests.

  stub_driver.py [--pty] [--size COLUMNSxROWS] [--script FILE] [--locked FILE]
                 [--lock-later FILE] [--transcript FILE] [--stdout FILE] [--stderr FILE]
                 [--timeout SECONDS] -- PROGRAM

Without --pty the program runs in a new session without a controlling terminal,
standard input from /dev/null, its output into the --stdout and --stderr files.

With --pty it runs on a pseudo-terminal (--size, default 80x24) that is its
controlling terminal and its standard streams (standard output and error may go
to the --stdout and --stderr files instead), and the script answers it. Script
lines:
  expect REGEX   wait until REGEX matches the output after the previous match
                 (the output with CR and the clear-to-end-of-line sequence removed)
  expect_stdout REGEX
                 the same for the --stdout file
  send TEXT      type TEXT (Python escapes: \\n, \\x03 ...)
  release        unlock the --locked file
  lock           make the --lock-later file immutable now
  sleep SECONDS
  stop           stop the program (SIGSTOP, as Ctrl-Z in a shell) and wait until it is
  continue       let it go on (SIGCONT, as fg)
Everything the terminal showed goes to the --transcript file.

--locked makes FILE immutable (chattr +i: it can be neither written, replaced
nor removed, even by root) before the program starts, until "release" or the end;
--lock-later does so when the script says "lock", until the end.

The exit code is the program's; 124 when a step or the program timed out, 125
when the driver itself failed, 128+N when the program died of signal N.
"""

import argparse
import codecs
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import fcntl
import time

TIMEOUT_EXIT = 124
DRIVER_FAILED_EXIT = 125


class Failure(Exception):
    pass


def cleaned(data):
    text = data.decode("utf-8", errors="replace")
    return text.replace("\x1b[K", "").replace("\r", "")


def exit_code(status):
    if os.WIFEXITED(status):
        return os.WEXITSTATUS(status)
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return 255


class PtySession:
    def __init__(self, program, stdout_file, stderr_file, size, timeout):
        self.timeout = timeout
        self.output = b""
        self.matched = 0
        self.file_matched = 0
        self.stdout_file = stdout_file
        pid, fd = pty.fork()
        if pid == 0:
            try:
                columns, rows = size
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
                for path, stream in ((stdout_file, 1), (stderr_file, 2)):
                    if path:
                        out = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                        os.dup2(out, stream)
                os.execv(program, [program])
            finally:
                os._exit(127)
        self.pid = pid
        self.fd = fd
        self.status = None

    def read_some(self, deadline):
        """Reads what the terminal shows until `deadline`; False at its end."""
        wait = max(0.0, deadline - time.monotonic())
        ready, _, _ = select.select([self.fd], [], [], wait)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # EIO: every slave side is closed
            chunk = b""
        if not chunk:
            return False
        self.output += chunk
        return True

    def expect(self, pattern):
        regex = re.compile(pattern)
        deadline = time.monotonic() + self.timeout
        while True:
            text = cleaned(self.output)
            found = regex.search(text, self.matched)
            if found:
                self.matched = found.end()
                return
            if time.monotonic() >= deadline:
                raise Failure("timed out waiting for %r" % pattern)
            if not self.read_some(deadline):
                text = cleaned(self.output)
                found = regex.search(text, self.matched)
                if found:
                    self.matched = found.end()
                    return
                raise Failure("the program ended before %r" % pattern)

    def expect_file(self, path, pattern):
        regex = re.compile(pattern)
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                with open(path, "rb") as out:
                    text = cleaned(out.read())
            except FileNotFoundError:
                text = ""
            found = regex.search(text, self.file_matched)
            if found:
                self.file_matched = found.end()
                return
            if time.monotonic() >= deadline:
                raise Failure("timed out waiting for %r in %s" % (pattern, path))
            # Keep the terminal drained meanwhile.
            self.read_some(time.monotonic() + 0.05)

    def send(self, text):
        os.write(self.fd, text.encode("utf-8"))

    def finish(self):
        """Reads until the program has closed the terminal; its exit code."""
        deadline = time.monotonic() + self.timeout
        while self.read_some(deadline):
            if time.monotonic() >= deadline:
                raise Failure("the program did not end")
        while not self.reap():
            if time.monotonic() >= deadline:
                raise Failure("the program did not end")
            time.sleep(0.02)
        return exit_code(self.status)

    def reap(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
        return self.status is not None

    def stop(self):
        os.kill(self.pid, signal.SIGSTOP)
        _, status = os.waitpid(self.pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            self.status = status
            raise Failure("the program ended instead of stopping")

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def kill(self):
        if not self.reap():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)


def set_locked(path, locked):
    subprocess.run(["chattr", "+i" if locked else "-i", path], check=True)


def run_script(session, lines, locked, lock_later=None):
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        verb, _, argument = line.partition(" ")
        if verb == "expect":
            session.expect(argument)
        elif verb == "expect_stdout":
            session.expect_file(session.stdout_file, argument)
        elif verb == "send":
            session.send(codecs.decode(argument, "unicode_escape"))
        elif verb == "lock":
            if lock_later is not None:
                set_locked(lock_later, True)
        elif verb == "release":
            if locked is not None:
                set_locked(locked, False)
        elif verb == "sleep":
            time.sleep(float(argument))
        elif verb == "stop":
            session.stop()
        elif verb == "continue":
            session.resume()
        else:
            raise Failure("script line %d: unknown step %r" % (number, verb))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pty", action="store_true")
    parser.add_argument("--size", default="80x24")
    parser.add_argument("--script")
    parser.add_argument("--locked")
    parser.add_argument("--lock-later")
    parser.add_argument("--transcript")
    parser.add_argument("--stdout")
    parser.add_argument("--stderr")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("program")
    args = parser.parse_args()

    if args.locked:
        set_locked(args.locked, True)
    try:
        if not args.pty:
            with open(args.stdout or os.devnull, "wb") as out, \
                    open(args.stderr or os.devnull, "wb") as err:
                try:
                    done = subprocess.run([args.program], stdin=subprocess.DEVNULL, stdout=out,
                                          stderr=err, start_new_session=True,
                                          timeout=args.timeout)
                except subprocess.TimeoutExpired:
                    return TIMEOUT_EXIT
            code = done.returncode
            return code if code >= 0 else 128 - code

        lines = []
        if args.script:
            with open(args.script, encoding="utf-8") as script:
                lines = script.readlines()
        size = tuple(int(n) for n in args.size.split("x"))
        session = PtySession(args.program, args.stdout, args.stderr, size, args.timeout)
        try:
            run_script(session, lines, args.locked, args.lock_later)
            code = session.finish()
        except Failure as failure:
            session.kill()
            sys.stderr.write("stub_driver: %s\n" % failure)
            code = TIMEOUT_EXIT
        if args.transcript:
            with open(args.transcript, "wb") as transcript:
                transcript.write(session.output)
        return code
    finally:
        if args.lock_later and os.path.lexists(args.lock_later):
            set_locked(args.lock_later, False)
        if args.locked:
            set_locked(args.locked, False)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception:  # a broken driver must not pass for the program's exit code
        import traceback
        traceback.print_exc()
        sys.exit(DRIVER_FAILED_EXIT)
