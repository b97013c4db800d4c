#!/usr/bin/env python3
"""apply_bytes: applying today's byte-level patches (the kind every installer
reads) on real programs, against peers measured in the same run.

  apply_libmergedlo: `selfpatch apply` of libmergedlo's byte patch (.lzma, as
    `selfpatch diff --lzma` writes it with the executable kind left out) against
    bspatch applying bsdiff's patch of the same pair. Target: ratio <= 0.333
    (at least 3 x faster). The wall time is the best of ROUNDS runs of each, in
    turns; the CPU time (user + system, best of the same runs) is printed too,
    since on a busy machine it tells more, and so is the load average (on
    standard error).
  apply_chromium: chromium's program (about 290 MB), against the floor of the
    same file work done with plain means: read the old file and SHA-1 it, write
    the new file and flush it, SHA-1 it (best of ROUNDS). Target: ratio <= 2.
    Measured for `selfpatch apply` and for the installer (a package whose one
    patch entry is that patch, LZMA-compressed as the builder stores it, run
    silently on a copy of the old file). Applying a compressed patch also means
    decoding it once; that is measured alone (`xz -d` of the .lzma patch) and
    printed as a second floor.
  apply_chromium_installer_memory: the installer's peak resident size against
    its budget of 128 MiB.

The patches take long to make (chromium's byte patch about 20 minutes of CPU);
they are made once and cached under ~/.cache/selfpatch-bench/apply-bytes
(pairs from scripts/fetch-bench-pair.sh).
Usage: bench_apply_bytes.py BUILD_DIR
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import small_package

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(os.environ.get("SELFPATCH_BENCH_CACHE",
                                    os.path.expanduser("~/.cache/selfpatch-bench")),
                     "apply-bytes")
ROUNDS = int(os.environ.get("APPLY_BENCH_ROUNDS", "3"))
BOUND_MIB = 128


def fetch(pair):
    folder = subprocess.run([os.path.join(HERE, "fetch-bench-pair.sh"), pair], check=True,
                            capture_output=True, text=True).stdout.strip()
    with open(os.path.join(folder, "old.so.version")) as f:
        old_version = f.read().strip()
    with open(os.path.join(folder, "new.so.version")) as f:
        new_version = f.read().strip()
    return (os.path.join(folder, "old.so"), os.path.join(folder, "new.so"),
            f"{old_version}-{new_version}")


def cached(path, make):
    """`path`, made by make(temporary path) when it is not there yet."""
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        print(f"apply_bytes: making {path} (once)", file=sys.stderr)
        make(path + ".tmp")
        os.replace(path + ".tmp", path)
    return path


def byte_patch(tool, old, new, key):
    def make(out):
        env = dict(os.environ, SELFPATCH_DIFF_KIND="bytes")
        subprocess.run([tool, "diff", "--lzma", "--quiet", old, new, out], check=True,
                       env=env, stdout=subprocess.DEVNULL)
    return cached(os.path.join(CACHE, key, "bytes.lzma"), make)


def timed(args, **kwargs):
    """(wall seconds, CPU seconds, peak resident KiB) of one run."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["sync"], check=True)
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report.name] + args,
                       check=True, stdout=subprocess.DEVNULL, **kwargs)
        wall = time.perf_counter() - start
        user, system, peak = report.read().split()[-3:]
    return wall, float(user) + float(system), int(peak)


def best(runs):
    """The best wall and CPU time and the largest peak of several runs."""
    return (min(r[0] for r in runs), min(r[1] for r in runs), max(r[2] for r in runs))


def line(name, ours, baseline, unit="s"):
    print(f"{name}: ours {ours:.2f} {unit}, baseline {baseline:.2f} {unit}, "
          f"ratio {ours / baseline:.3f}")


def sha1_of(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def floor_seconds(old, new, out):
    """Read and digest the old file, write the new one and flush it, digest it."""
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    sha1_of(old)
    with open(new, "rb") as source, open(out, "wb") as target:
        for piece in iter(lambda: source.read(1 << 20), b""):
            target.write(piece)
        target.flush()
        os.fsync(target.fileno())
    sha1_of(out)
    return time.perf_counter() - start


def libmergedlo(tool, work):
    old, new, key = fetch("libmergedlo")
    ours_patch = byte_patch(tool, old, new, "libmergedlo-" + key)

    def make_bsdiff(out):
        subprocess.run(["bsdiff", old, new, out], check=True)
    theirs_patch = cached(os.path.join(CACHE, "libmergedlo-" + key, "bsdiff"), make_bsdiff)
    ours_out, theirs_out = os.path.join(work, "lo.ours"), os.path.join(work, "lo.bspatch")
    ours_runs, theirs_runs = [], []
    for _ in range(ROUNDS):
        ours_runs.append(timed([tool, "apply", old, ours_patch, ours_out]))
        theirs_runs.append(timed(["bspatch", old, theirs_out, theirs_patch]))
    new_digest = sha1_of(new)
    if sha1_of(ours_out) != new_digest or sha1_of(theirs_out) != new_digest:
        sys.exit("apply_bytes: a rebuilt libmergedlo is not the new file")
    ours, theirs = best(ours_runs), best(theirs_runs)
    line("apply_libmergedlo_time vs bspatch (target <= 0.333)", ours[0], theirs[0])
    line("apply_libmergedlo_cpu vs bspatch", ours[1], theirs[1])
    # The applier works on several threads: its wall time tells little on a busy machine.
    print(f"apply_libmergedlo: load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores",
          file=sys.stderr)


def write_installer(build, patch_raw, target, installer, work, name="chromium", lzma=True):
    """The stub with a package: the settings and messages of a small `selfpatch
    build` package and one patch entry, `name`, LZMA-compressed or (for a patch
    that is LZMA already, as the builder stores a windowed one) stored. The
    package (without the stub) is cached; the installer reads a package after
    any stub."""
    settings, messages = small_package.settings_and_messages(
        build, os.path.join(work, "small"), "apply-bytes", target)
    key = hashlib.sha1(settings + messages + patch_raw.encode()).hexdigest()[:16]

    def make(out):
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("install", settings)
            z.writestr("messages", messages)
            info = zipfile.ZipInfo("update/" + name, date_time=(2026, 12, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_LZMA if lzma else zipfile.ZIP_STORED
            with z.open(info, "w") as entry, open(patch_raw, "rb") as source:
                for piece in iter(lambda: source.read(1 << 20), b""):
                    entry.write(piece)
    package = cached(os.path.join(os.path.dirname(patch_raw), f"package-{key}.zip"), make)
    with open(installer, "wb") as out:
        for part in (os.path.join(build, "selfpatch-stub"), package):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
    os.chmod(installer, 0o755)


def chromium(build, tool, work):
    old, new, key = fetch("chromium")
    patch = byte_patch(tool, old, new, "chromium-" + key)

    def make_raw(out):
        with open(out, "wb") as f:
            subprocess.run(["xz", "--format=lzma", "-dc", patch], check=True, stdout=f)
    patch_raw = cached(patch[:-len(".lzma")] + ".raw", make_raw)
    new_digest = sha1_of(new)

    # The folder is named in the package's settings, which key the cached package.
    target = os.path.join(CACHE, "target")
    installer = os.path.join(work, "installer")
    write_installer(build, patch_raw, target, installer, work)

    def install():
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        shutil.copyfile(old, os.path.join(target, "chromium"))
        result = timed([installer])
        if sha1_of(os.path.join(target, "chromium")) != new_digest:
            sys.exit("apply_bytes: the installer's chromium is not the new file")
        return result

    out = os.path.join(work, "chromium.new")
    tool_runs, installer_runs, floors, decodes = [], [], [], []
    for _ in range(ROUNDS):
        tool_runs.append(timed([tool, "apply", old, patch, out]))
        if sha1_of(out) != new_digest:
            sys.exit("apply_bytes: selfpatch apply's chromium is not the new file")
        installer_runs.append(install())
        floors.append(floor_seconds(old, new, out))
        decodes.append(timed(["xz", "--format=lzma", "-dc", patch])[0])
    shutil.rmtree(target, ignore_errors=True)
    floor, decode = min(floors), min(decodes)
    tool_best, installer_best = best(tool_runs), best(installer_runs)
    line("apply_chromium_tool_time vs floor (target <= 2)", tool_best[0], floor)
    line("apply_chromium_tool_time vs floor + one decode of the patch", tool_best[0],
         floor + decode)
    line("apply_chromium_installer_time vs floor (target <= 2)", installer_best[0], floor)
    line("apply_chromium_installer_time vs floor + one decode of the patch", installer_best[0],
         floor + decode)
    print(f"apply_chromium_installer_memory: ours {installer_best[2] / 1024:.0f} MiB, "
          f"baseline {BOUND_MIB} MiB, ratio {installer_best[2] / 1024 / BOUND_MIB:.2f}")


def main():
    build = os.path.abspath(sys.argv[1])
    tool = os.path.join(build, "selfpatch")
    for program in ("bsdiff", "bspatch", "xz"):
        if shutil.which(program) is None:
            sys.exit(f"apply_bytes: {program} missing (scripts/deps.sh bench)")
    parts = sys.argv[2:] or ["libmergedlo", "chromium"]
    work = tempfile.mkdtemp(prefix="apply-bytes-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        if "libmergedlo" in parts:
            libmergedlo(tool, work)
        if "chromium" in parts:
            chromium(build, tool, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
