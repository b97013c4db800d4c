"""The settings and messages of a small installer, for benchmarks that write a
package of their own around one patch entry: `selfpatch build` on a one-file
pair in `work`, with Silent=2 and the target folder fixed. The package holds
nothing else that a benchmark needs."""
import os
import subprocess
import zipfile


def settings_and_messages(build, work, product, target):
    """The "install" and "messages" entries (bytes) of such a package."""
    for side, text in (("old", b"a"), ("new", b"b")):
        os.makedirs(os.path.join(work, side))
        with open(os.path.join(work, side, "x"), "wb") as f:
            f.write(text)
    subprocess.run([os.path.join(build, "selfpatch"), "build", os.path.join(work, "old"),
                    os.path.join(work, "new"), "-o", os.path.join(work, "inst"),
                    "--stub", os.path.join(build, "selfpatch-stub"), "--quiet",
                    "--set", "Silent=2", "--set", "ProductName=" + product,
                    "--set", "OldVersion=old", "--set", "NewVersion=new",
                    "--set", "FixedPath=" + target], check=True)
    with zipfile.ZipFile(os.path.join(work, "inst")) as z:
        return z.read("install"), z.read("messages")
