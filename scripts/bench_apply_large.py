#!/usr/bin/env python3
"""apply_large: the two large updates (libxul and chromium, see
scripts/fetch-bench-pair.sh) applied with the patch `selfpatch diff` chooses
for them (the windowed kind), against bspatch applying bsdiff's patch of the
same pair, in one run. Per pair:

  apply_<pair>_tool_time vs bspatch         target <= 1 (`selfpatch apply`)
  apply_<pair>_installer_time vs bspatch    target <= 1 (a package whose one
      entry is the patch, stored, run silently on a copy of the old file)
  apply_<pair>_installer_time vs floor      for information; the floor reads
      and digests the old file, writes, flushes and digests the new one
  apply_<pair>_installer_memory             peak resident size against the
      installer's bound of 128 MiB

Times are the best wall time of ROUNDS runs of each, in turns; every result is
compared with the new file. Both patches take long to make (ours about half an
hour of CPU on chromium, bsdiff's as long): they are made once and cached under
~/.cache/selfpatch-bench/apply-bytes.
Usage: bench_apply_large.py BUILD_DIR [PAIR...]   (default: libxul chromium)
"""
import os
import shutil
import subprocess
import sys
import tempfile

from bench_apply_bytes import (BOUND_MIB, CACHE, ROUNDS, best, cached, fetch, floor_seconds,
                               line, sha1_of, timed, write_installer)


def pair_run(build, tool, work, pair):
    old, new, key = fetch(pair)
    folder = os.path.join(CACHE, f"{pair}-{key}")

    def make_ours(out):
        subprocess.run([tool, "diff", "--raw", "--quiet", old, new, out], check=True,
                       stdout=subprocess.DEVNULL)

    def make_bsdiff(out):
        subprocess.run(["bsdiff", old, new, out], check=True)
    ours_patch = cached(os.path.join(folder, "chosen.raw"), make_ours)
    theirs_patch = cached(os.path.join(folder, "bsdiff"), make_bsdiff)
    with open(ours_patch, "rb") as f:
        kind = f.read(8)
    print(f"apply_{pair}: our patch {os.path.getsize(ours_patch)} B ({kind.decode(errors='replace')}), "
          f"bsdiff's {os.path.getsize(theirs_patch)} B", file=sys.stderr)

    target = os.path.join(CACHE, "target-" + pair)
    work = os.path.join(work, pair)
    os.makedirs(work)
    installer = os.path.join(work, "installer")
    # A windowed patch is LZMA already: the builder stores it as it is.
    write_installer(build, ours_patch, target, installer, work, name=pair,
                    lzma=kind != b"*SPWIN1*")
    new_digest = sha1_of(new)

    def install():
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        shutil.copyfile(old, os.path.join(target, pair))
        result = timed([installer])
        if sha1_of(os.path.join(target, pair)) != new_digest:
            sys.exit(f"apply_large: the installer's {pair} is not the new file")
        return result

    out = os.path.join(work, pair + ".new")
    tool_runs, installer_runs, theirs_runs, floors = [], [], [], []
    for _ in range(ROUNDS):
        tool_runs.append(timed([tool, "apply", old, ours_patch, out]))
        if sha1_of(out) != new_digest:
            sys.exit(f"apply_large: selfpatch apply's {pair} is not the new file")
        installer_runs.append(install())
        theirs_runs.append(timed(["bspatch", old, out, theirs_patch]))
        if sha1_of(out) != new_digest:
            sys.exit(f"apply_large: bspatch's {pair} is not the new file")
        floors.append(floor_seconds(old, new, out))
    shutil.rmtree(target, ignore_errors=True)
    tool_best, installer_best, theirs = best(tool_runs), best(installer_runs), best(theirs_runs)
    line(f"apply_{pair}_tool_time vs bspatch (target <= 1)", tool_best[0], theirs[0])
    line(f"apply_{pair}_installer_time vs bspatch (target <= 1)", installer_best[0], theirs[0])
    line(f"apply_{pair}_installer_time vs floor", installer_best[0], min(floors))
    print(f"apply_{pair}_installer_memory: ours {installer_best[2] / 1024:.0f} MiB, "
          f"baseline {BOUND_MIB} MiB, ratio {installer_best[2] / 1024 / BOUND_MIB:.2f}")
    print(f"apply_{pair}: CPU seconds tool {tool_best[1]:.2f}, installer {installer_best[1]:.2f}, "
          f"bspatch {theirs[1]:.2f}; load average {os.getloadavg()[0]:.2f} on "
          f"{os.cpu_count()} cores", file=sys.stderr)


def main():
    build = os.path.abspath(sys.argv[1])
    tool = os.path.join(build, "selfpatch")
    for program in ("bsdiff", "bspatch"):
        if shutil.which(program) is None:
            sys.exit(f"apply_large: {program} missing (scripts/deps.sh bench)")
    work = tempfile.mkdtemp(prefix="apply-large-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        for pair in sys.argv[2:] or ["libxul", "chromium"]:
            pair_run(build, tool, work, pair)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
