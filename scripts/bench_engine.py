#!/usr/bin/env python3
"""The update engine on real updates: a silent run of an installer built by
`selfpatch build`, against the floor of the same work done with plain tools
(copying the touched files once for the backup, the SHA-1 of the old and the
new version of each patched file, writing the new files, one flush of the file
system), in the same run. Symbolic links are compared and copied as links.

Prints, per update:
  engine_<name>_time: ours <s> s, baseline <floor s> s, ratio <ours/floor>
  engine_<name>_time_without_flushes: the same run under eatmydata (its flushes
      made no-ops), against the same floor: what the durability costs is the
      difference of the two ratios
  engine_<name>_memory: ours <MiB> MiB, baseline <3 x largest patched file + 32> MiB, ratio <r>
Usage: bench_engine.py BUILD_DIR
"""
import filecmp
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                     "selfpatch-bench")
PG_VERSIONS = ("15.18-0+deb12u1", "15.20-0+deb12u1")


def run(*args, **kw):
    return subprocess.run(args, check=True, **kw)


def postgres_pair():
    """The files of two versions of Debian's postgresql-15, unpacked once."""
    base = os.path.join(CACHE, "postgresql-15")
    old, new = os.path.join(base, "old"), os.path.join(base, "new")
    # ".ready-links": unpacked whole, its symbolic links kept (earlier caches
    # had them taken out).
    ready = os.path.join(base, ".ready-links")
    if os.path.isdir(old) and os.path.isdir(new) and os.path.exists(ready):
        return old, new
    os.makedirs(base, exist_ok=True)
    available = subprocess.run(["apt-cache", "madison", "postgresql-15"], capture_output=True,
                               text=True).stdout
    if not all(v in available for v in PG_VERSIONS):
        run("apt-get", "update", "-qq")
    for version, folder in zip(PG_VERSIONS, (old, new)):
        debs = [f for f in os.listdir(base) if f.endswith(".deb") and version.split("-")[0] in f]
        if not debs:
            run("apt-get", "download", f"postgresql-15={version}", cwd=base,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            debs = [f for f in os.listdir(base) if f.endswith(".deb") and version.split("-")[0] in f]
        shutil.rmtree(folder, ignore_errors=True)
        run("dpkg-deb", "-x", os.path.join(base, debs[0]), folder)
    open(ready, "w").close()
    return old, new


def generated_pair():
    """About 300 MB in 2,000 files; 10% of them changed a little, a few added and removed."""
    base = os.path.join(CACHE, "generated-app")
    old, new = os.path.join(base, "old"), os.path.join(base, "new")
    if os.path.exists(os.path.join(base, ".ready")):
        return old, new
    shutil.rmtree(base, ignore_errors=True)
    rng = random.Random(20261212)
    for i in range(2000):
        size = rng.randint(50_000, 250_000)
        sub = f"lib{i % 17}/part{i % 5}"
        data = bytearray(rng.getrandbits(8) for _ in range(64)) * (size // 64)
        for _ in range(size // 4096):  # some entropy so it does not compress to nothing
            at = rng.randrange(len(data))
            data[at] = rng.getrandbits(8)
        for folder in (old, new):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        with open(os.path.join(old, sub, f"file{i}.bin"), "wb") as f:
            f.write(data)
        if i % 10 == 0:  # changed a little: a few bytes, an insertion
            for _ in range(8):
                data[rng.randrange(len(data))] = rng.getrandbits(8)
            at = rng.randrange(len(data))
            data[at:at] = bytes(rng.getrandbits(8) for _ in range(100))
        if i % 97 == 0:
            continue  # removed in the new version
        with open(os.path.join(new, sub, f"file{i}.bin"), "wb") as f:
            f.write(data)
    for i in range(20):
        with open(os.path.join(new, "lib0", f"added{i}.bin"), "wb") as f:
            f.write(bytes(rng.getrandbits(8) for _ in range(10_000)))
    open(os.path.join(base, ".ready"), "w").close()
    return old, new


def entries(root):
    """Every file and symbolic link below `root` by relative path; links are
    never followed (a link may dangle, as in a real package)."""
    out = {}
    for folder, dirs, names in os.walk(root):
        links = [d for d in dirs if os.path.islink(os.path.join(folder, d))]
        for name in names + links:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, root)] = path
    return out


def same_entry(a, b):
    """Links compare by their target text, files by content."""
    if os.path.islink(a) or os.path.islink(b):
        return os.path.islink(a) and os.path.islink(b) and os.readlink(a) == os.readlink(b)
    return filecmp.cmp(a, b, shallow=False)


def put(source, destination):
    """Copies a file, or makes the same link."""
    os.makedirs(os.path.dirname(destination), exist_ok=True)
    if os.path.lexists(destination):
        os.unlink(destination)
    if os.path.islink(source):
        os.symlink(os.readlink(source), destination)
    else:
        shutil.copyfile(source, destination)


def floor_seconds(old, new, work):
    """The unavoidable work, done with plain file copies and hashlib, ending
    with one flush of the file system (what a durable update needs at least)."""
    old_files, new_files = entries(old), entries(new)
    changed = [p for p in old_files if p in new_files
               and not same_entry(old_files[p], new_files[p])]
    removed = [p for p in old_files if p not in new_files]
    added = [p for p in new_files if p not in old_files]
    target = os.path.join(work, "floor-target")
    backup = os.path.join(work, "floor-backup")
    shutil.rmtree(target, ignore_errors=True)
    shutil.rmtree(backup, ignore_errors=True)
    shutil.copytree(old, target, symlinks=True)
    run("sync")
    start = time.perf_counter()
    for p in changed + removed:
        put(os.path.join(target, p), os.path.join(backup, p))
    for p in changed:
        if os.path.islink(new_files[p]) or os.path.islink(old_files[p]):
            put(new_files[p], os.path.join(target, p))
            continue
        with open(os.path.join(target, p), "rb") as f:
            hashlib.sha1(f.read()).hexdigest()
        with open(new_files[p], "rb") as f:
            data = f.read()
        hashlib.sha1(data).hexdigest()
        with open(os.path.join(target, p), "wb") as f:
            f.write(data)
    for p in added:
        put(new_files[p], os.path.join(target, p))
    os.sync()
    elapsed = time.perf_counter() - start
    plain = [p for p in changed if not os.path.islink(new_files[p])
             and not os.path.islink(old_files[p])]
    largest = max((os.path.getsize(new_files[p]) for p in plain), default=0)
    largest = max(largest, max((os.path.getsize(old_files[p]) for p in plain), default=0))
    return elapsed, largest


def measure(name, old, new, build, work):
    tool, stub = os.path.join(build, "selfpatch"), os.path.join(build, "selfpatch-stub")
    target = os.path.join(work, "target")
    installer = os.path.join(work, f"{name}-installer")
    run(tool, "build", old, new, "-o", installer, "--stub", stub, "--quiet",
        "--set", "Silent=2", "--set", f"FixedPath={target}", "--set", f"ProductName={name}",
        "--set", "OldVersion=old", "--set", "NewVersion=new")
    peak_file = os.path.join(work, "peak")

    def install(wrapper):
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(old, target, symlinks=True)
        run("sync")
        start = time.perf_counter()
        result = subprocess.run(wrapper + ["/usr/bin/time", "-f", "%M", "-o", peak_file,
                                           installer])
        seconds = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit(f"bench-engine: {name}: the installer failed with exit code "
                     f"{result.returncode}")
        for leftover in ("patch.log",):
            path = os.path.join(target, leftover)
            if os.path.exists(path):
                os.unlink(path)
        mismatch = subprocess.run(["diff", "-rq", "--no-dereference", target, new],
                                  capture_output=True, text=True)
        if mismatch.returncode != 0:
            sys.exit(f"bench-engine: {name}: the folder differs from the new version:\n"
                     + mismatch.stdout[:2000])
        return seconds

    unflushed = install(["eatmydata"])
    ours = install([])
    with open(peak_file) as f:
        peak_kib = int(f.read().split()[-1])
    floor, largest = floor_seconds(old, new, work)
    peak_mib = peak_kib / 1024
    allowed_mib = 3 * largest / 2**20 + 32
    print(f"engine_{name}_time: ours {ours:.2f} s, baseline {floor:.2f} s, "
          f"ratio {ours / floor:.2f}")
    print(f"engine_{name}_time_without_flushes: ours {unflushed:.2f} s, baseline {floor:.2f} s, "
          f"ratio {unflushed / floor:.2f}")
    print(f"engine_{name}_memory: ours {peak_mib:.0f} MiB, baseline {allowed_mib:.0f} MiB, "
          f"ratio {peak_mib / allowed_mib:.2f}")


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="selfpatch-bench-") as work:
        measure("postgresql15", *postgres_pair(), build, work)
        measure("generated300mb", *generated_pair(), build, work)


if __name__ == "__main__":
    main()
