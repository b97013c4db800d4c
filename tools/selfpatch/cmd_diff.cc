// selfpatch diff [--raw] [--quiet] OLD NEW PATCH
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "compress.h"
#include "diff.h"
#include "file_output.h"
#include "platform/platform.h"
#include "progress.h"

namespace sp::tool {

namespace {

const char kHelp[] =
    "usage: selfpatch diff [--raw] [--quiet] OLD NEW PATCH\n"
    "Writes PATCH, which turns the file OLD into the file NEW, in the installer's patch\n"
    "format, gzip-compressed at level 9 (as small as it is inside a package); --raw\n"
    "writes it uncompressed. The patch carries both files' sizes and SHA-1 digests, and\n"
    "is applied and checked before it is written. 'selfpatch apply' reads either form.\n"
    "  --raw     write the patch uncompressed\n"
    "  --quiet   no progress bar (it is shown only on a terminal anyway)\n";

}  // namespace

// Reads both files whole, builds the patch with MakePatch, gzips it unless --raw is given, and
// then writes it. Returns 0 on success, 2 on a usage error, and Fail's value otherwise.
int RunDiff(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    bool raw = false, quiet = false;
    std::vector<const char*> files;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raw") == 0)
            raw = true;
        else if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0)
            quiet = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "selfpatch diff: unknown option '%s'\n%s", argv[i], kHelp);
            return 2;
        } else
            files.push_back(argv[i]);
    }
    if (files.size() != 3) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    const std::string old_path = files[0], new_path = files[1], patch_path = files[2];

    std::string old_data, new_data;
    if (!platform::ReadWholeFile(old_path, &old_data))
        return Fail("cannot be read (missing, unreadable, or 2 GiB or more)", old_path.c_str());
    if (!platform::ReadWholeFile(new_path, &new_data))
        return Fail("cannot be read (missing, unreadable, or 2 GiB or more)", new_path.c_str());

    vendor::ProgressBar bar(vendor::ShouldShowProgress(quiet));
    bar.Stage("Comparing " + new_path);
    // Shows the bar at zero before MakePatch starts reporting through the callback.
    bar.Update(0, 1);
    std::string patch, error;
    if (!vendor::MakePatch(old_data, new_data, &patch, &error, bar.Callback())) {
        bar.Clear();
        return Fail(error.c_str());
    }
    // Swapping with empty strings releases the inputs' memory (clear() may keep the capacity), so
    // compression runs with only the patch and its compressed copy held.
    std::string().swap(old_data);
    std::string().swap(new_data);
    if (!raw) {
        bar.Stage("Compressing " + patch_path);
        std::string compressed;
        if (!vendor::GzipCompress(patch, &compressed, bar.Callback())) {
            bar.Clear();
            return Fail("not enough memory to compress the patch");
        }
        // The swap replaces the patch with its compressed form without a copy.
        patch.swap(compressed);
    }
    bar.Clear();
    // The patch is written only after every step has succeeded, so a failure leaves any existing
    // PATCH untouched by this run.
    if (!vendor::WriteReplacing(patch_path, patch))
        return Fail("cannot be written", patch_path.c_str());
    return 0;
}

}  // namespace sp::tool
