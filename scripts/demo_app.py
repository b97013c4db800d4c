#!/usr/bin/env python3
"""The demonstration application of `make demo`, in two versions, and the check
that an installed folder is exactly one of them.

  demo_app.py make OUT          writes OUT/old, OUT/new (the application 1.0 and
                                2.0) and OUT/license.rtf, OUT/notes.rtf
  demo_app.py compare WANT HAVE exits 0 when folder HAVE holds exactly the files
                                and folders of WANT, with the same bytes and
                                permission bits (HAVE's patch.log aside);
                                otherwise lists the differences and exits 1

Everything is generated, the same on every run: binaries that change a little,
text files, a file and a nested folder that come, a file and a folder that go,
a read-only file and executables.
"""

import hashlib
import os
import stat
import sys

FIXED_TIME = 1704110400  # 2024-01-01 12:00 UTC, so that file times never differ


def noise(size, seed):
    """Deterministic bytes that do not compress (SHA-256 in counter mode)."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"%s:%d" % (seed.encode(), counter)).digest()
        counter += 1
    return bytes(out[:size])


def changed_a_little(data, seed, edits=6, appended=0):
    """`data` with a few short runs of bytes replaced and `appended` bytes added."""
    out = bytearray(data)
    for i in range(edits):
        at = int.from_bytes(hashlib.sha256(b"%s-%d" % (seed.encode(), i)).digest()[:4],
                            "little") % max(1, len(out) - 16)
        out[at:at + 16] = noise(16, "%s-edit-%d" % (seed, i))
    return bytes(out) + noise(appended, seed + "-tail")


def version(number):
    """The files of the application as {path: (bytes, mode)}; folders implied."""
    library = noise(96 * 1024, "libdemo")
    table = noise(24 * 1024, "table")
    files = {
        "README.txt": (("Demo %s\n\nA small application that exists to be updated.\n"
                        % number).encode(), 0o644),
        "bin/demo": (("#!/bin/sh\necho 'Demo %s'\n" % number).encode(), 0o755),
        "lib/libdemo.so": (library, 0o644),
        "data/table.dat": (table, 0o644),
        "config/settings.ini": (b"[demo]\nversion = %s\ncolour = blue\n" % number.encode(),
                                0o444),
        "docs/manual/intro.txt": (("Introduction to Demo %s.\n" % number).encode(), 0o644),
    }
    if number == "1.0":
        files["obsolete.txt"] = (b"This file is gone in 2.0.\n", 0o644)
        files["legacy/helper.dat"] = (noise(3000, "legacy"), 0o644)
    else:
        files["lib/libdemo.so"] = (changed_a_little(library, "lib", appended=1500), 0o644)
        files["data/table.dat"] = (changed_a_little(table, "table", edits=2), 0o644)
        files["CHANGES.txt"] = (b"2.0: faster, smaller, bluer.\n", 0o644)
        files["bin/tool"] = (b"#!/bin/sh\necho 'Demo tool 2.0'\n", 0o755)
        files["docs/manual/advanced/tips.txt"] = (b"Tip: update often.\n", 0o644)
    return files


def write_version(folder, files):
    for path, (data, mode) in sorted(files.items()):
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(data)
        os.chmod(target, mode)
        os.utime(target, (FIXED_TIME, FIXED_TIME))


LICENSE = (r"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Arial;}}"
           r"{\colortbl;\red0\green0\blue128;}{\*\generator demo_app;}"
           r"\f0\fs20{\b DEMO LICENSE AGREEMENT}\par\par "
           r"You may use Demo for anything you like, caf\'e9s included.\par "
           r"It comes with no warranty\emdash none at all.\par}")
NOTES = (r"{\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 Demo 2.0\par"
         r"\bullet\tab A faster library\par\bullet\tab A new tool, bin/tool\par"
         r"\bullet\tab The legacy helper is gone\par}")


def make(out):
    for number, name in (("1.0", "old"), ("2.0", "new")):
        write_version(os.path.join(out, name), version(number))
    for name, text in (("license.rtf", LICENSE), ("notes.rtf", NOTES)):
        with open(os.path.join(out, name), "w", encoding="ascii", newline="") as f:
            f.write(text)


def listing(folder, skip=()):
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            path = os.path.relpath(os.path.join(root, name), folder)
            found[path + "/"] = None
        for name in files:
            full = os.path.join(root, name)
            path = os.path.relpath(full, folder)
            if path in skip:
                continue
            with open(full, "rb") as f:
                found[path] = (hashlib.sha1(f.read()).hexdigest(),
                               stat.S_IMODE(os.lstat(full).st_mode))
    return found


def compare(want, have):
    expected = listing(want)
    actual = listing(have, skip={"patch.log"})
    problems = []
    for path in sorted(set(expected) | set(actual)):
        if path not in actual:
            problems.append("missing: " + path)
        elif path not in expected:
            problems.append("unexpected: " + path)
        elif expected[path] != actual[path]:
            (want_sha, want_mode), (have_sha, have_mode) = expected[path], actual[path]
            what = "content" if want_sha != have_sha else "mode %o, want %o" % (have_mode,
                                                                                want_mode)
            problems.append("differs (%s): %s" % (what, path))
    for line in problems:
        print("demo: " + line)
    return 0 if not problems else 1


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        make(argv[2])
        return 0
    if len(argv) == 4 and argv[1] == "compare":
        return compare(argv[2], argv[3])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
