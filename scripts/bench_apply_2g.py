#!/usr/bin/env python3
"""apply_2g: the installer patching one file of 1.9 GiB, against the floor of
the same work done with plain tools: `cp` of the old file plus `sha1sum` of the
old and of the new file.

The pair is made here (cached under ~/.cache/selfpatch-bench/apply-2g): an old
file of pseudo-random bytes and a new one with a few bytes changed and 4 KiB
inserted in every 16 MiB, and a package whose patch entry says so, written
directly (a diff of 1.9 GiB is not what this measures). The installer runs
silently on a copy of the old file, once as it is and once under eatmydata
(its flushes made no-ops).

Prints:
  apply_2g_time: ours <s> s, baseline <cp + 2 sha1sum s> s, ratio <r>
  apply_2g_time_without_flushes: the same under eatmydata, same baseline
  apply_2g_memory: ours <peak resident MiB> MiB, baseline 128 MiB (the bound), ratio <r>
Usage: bench_apply_2g.py BUILD_DIR
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

import small_package

CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                     "selfpatch-bench", "apply-2g")
OLD_SIZE = int(1.9 * 2**30)
BLOCK = 16 << 20          # one triple per block of the old file
CHANGED_EVERY = 1 << 20   # one changed byte per MiB of each block
INSERTED = 4096           # new bytes after each block but the last
BOUND_MIB = 128


def patch_int(value):
    return struct.pack("<Q", value if value >= 0 else (-value) | (1 << 63))


def make_pair():
    """old.bin, its digest, the new digest and the raw patch pieces' plan."""
    os.makedirs(CACHE, exist_ok=True)
    old = os.path.join(CACHE, "old.bin")
    ready = os.path.join(CACHE, "old.ready")
    if not os.path.exists(ready):
        seed = hashlib.sha256(b"apply-2g").digest()
        with open(old + ".tmp", "wb") as f:
            written = 0
            while written < OLD_SIZE:
                # 1 MiB of bytes from a counter-mode hash: not compressible, fast enough.
                chunk = hashlib.shake_256(seed + written.to_bytes(8, "little")).digest(
                    min(1 << 20, OLD_SIZE - written))
                f.write(chunk)
                written += len(chunk)
        os.replace(old + ".tmp", old)
        open(ready, "w").close()
    return old


def triples():
    """(old position, run, inserted) for each block."""
    pos = 0
    while pos < OLD_SIZE:
        run = min(BLOCK, OLD_SIZE - pos)
        inserted = INSERTED if pos + run < OLD_SIZE else 0
        yield pos, run, inserted
        pos += run + inserted  # the old position skips as many bytes as were inserted


def extra_bytes(i):
    return bytes((i * 7 + k) & 0xFF for k in range(INSERTED))


def write_installer(build, old, installer):
    """The stub with a package: the settings and messages of a small `selfpatch build`
    package, and the patch entry written here."""
    small = tempfile.mkdtemp(prefix="apply-2g-", dir=CACHE)
    try:
        settings, messages = small_package.settings_and_messages(
            build, os.path.join(small, "package"), "apply-2g", os.path.join(CACHE, "target"))
    finally:
        shutil.rmtree(small)

    plan = list(triples())
    control = b"".join(patch_int(run) + patch_int(inserted) + patch_int(inserted)
                       for _, run, inserted in plan)
    diff_size = sum(run for _, run, _ in plan)
    extra_size = sum(inserted for _, _, inserted in plan)
    new_size = diff_size + extra_size

    old_sha, new_sha = hashlib.sha1(), hashlib.sha1()
    with open(old, "rb") as f:
        for chunk in iter(lambda: f.read(BLOCK), b""):
            old_sha.update(chunk)
        for i, (pos, run, inserted) in enumerate(plan):
            f.seek(pos)
            block = bytearray(f.read(run))
            for k in range(0, run, CHANGED_EVERY):
                block[k] = (block[k] + 1) & 0xFF
            new_sha.update(block)
            new_sha.update(extra_bytes(i)[:inserted])

    header = (b"*TARNEL*" + patch_int(len(control)) + patch_int(diff_size) +
              patch_int(OLD_SIZE) + old_sha.hexdigest().encode() + patch_int(new_size) +
              new_sha.hexdigest().encode())
    with open(os.path.join(build, "selfpatch-stub"), "rb") as f:
        stub = f.read()
    with open(installer, "w+b") as out:
        out.write(stub)
        with zipfile.ZipFile(out, "a", zipfile.ZIP_DEFLATED) as z:
            z.writestr("install", settings)
            z.writestr("messages", messages)
            info = zipfile.ZipInfo("update/big.bin", date_time=(2024, 5, 17, 13, 45, 30))
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w") as entry:
                entry.write(header + control)
                zero_block = bytes(BLOCK)
                for _, run, _ in plan:
                    diff = bytearray(zero_block[:run])
                    for k in range(0, run, CHANGED_EVERY):
                        diff[k] = 1
                    entry.write(diff)
                for i, (_, _, inserted) in enumerate(plan):
                    entry.write(extra_bytes(i)[:inserted])
    os.chmod(installer, 0o755)
    return new_sha.hexdigest()


def sha1_of(path):
    out = subprocess.run(["sha1sum", path], check=True, capture_output=True, text=True)
    return out.stdout.split()[0]


def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    build = sys.argv[1]
    old = make_pair()
    work = tempfile.mkdtemp(prefix="apply-2g-", dir=CACHE)
    try:
        installer = os.path.join(work, "installer")
        new_digest = write_installer(build, old, installer)
        target = os.path.join(CACHE, "target")
        peak_file = os.path.join(work, "peak")

        def install(wrapper):
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)
            shutil.copyfile(old, os.path.join(target, "big.bin"))
            subprocess.run(["sync"], check=True)
            start = time.perf_counter()
            run = subprocess.run(wrapper + ["/usr/bin/time", "-f", "%M", "-o", peak_file,
                                            installer])
            seconds = time.perf_counter() - start
            if run.returncode != 0:
                sys.exit(f"apply_2g: the installer failed with exit code {run.returncode}")
            if sha1_of(os.path.join(target, "big.bin")) != new_digest:
                sys.exit("apply_2g: the patched file is not the new version")
            with open(peak_file) as f:
                return seconds, int(f.read().split()[-1]) / 1024

        unflushed = install(["eatmydata"])[0] if shutil.which("eatmydata") else None
        ours, peak_mib = install([])

        # The floor: the same bytes copied once and digested twice, by plain tools.
        copy = os.path.join(work, "copy.bin")
        subprocess.run(["sync"], check=True)
        floor = timed(["cp", old, copy])
        floor += timed(["sha1sum", old])
        floor += timed(["sha1sum", os.path.join(target, "big.bin")])
        shutil.rmtree(target, ignore_errors=True)

        print(f"apply_2g_time: ours {ours:.2f} s, baseline {floor:.2f} s, "
              f"ratio {ours / floor:.2f}")
        if unflushed is not None:
            print(f"apply_2g_time_without_flushes: ours {unflushed:.2f} s, "
                  f"baseline {floor:.2f} s, ratio {unflushed / floor:.2f}")
        print(f"apply_2g_memory: ours {peak_mib:.0f} MiB, baseline {BOUND_MIB} MiB, "
              f"ratio {peak_mib / BOUND_MIB:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
