// selfpatch diff [--raw | --lzma] [--quiet] OLD NEW PATCH
#include <cstdio>
#include <string>
#include <utility>

#include "build/file_errors.h"
#include "build/file_output.h"
#include "build/progress.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/remove_on_signal.h"
#include "diff/compress.h"
#include "diff/diff.h"
#include "diff/exe_diff.h"
#include "platform/platform.h"

namespace sp::tool {

namespace {

// diff takes no settings, so its help is a single constant.
const char kHelp[] =
    "usage: selfpatch diff [--raw | --lzma] [--quiet] OLD NEW PATCH\n"
    "Writes PATCH, which turns the file OLD into the file NEW, in the installer's patch\n"
    "format, gzip-compressed at level 9 (as a package deflates it); --lzma writes it as\n"
    "a .lzma file (LZMA as a package stores it; 'xz --format=lzma -d' reads it), --raw\n"
    "uncompressed. The patch carries both files' sizes and SHA-1 digests, and is\n"
    "applied and checked before it is written. 'selfpatch apply' reads every form.\n"
    "PATCH must not be OLD or NEW, under any name (a link to them is refused too).\n"
    "For programs (ELF and PE, x86 and x86-64) it also makes the executable-aware kind,\n"
    "which follows moved code, and keeps the smaller; where that still holds much new\n"
    "data (versions far apart), it also makes the windowed kind, which compresses the\n"
    "new file against the parts of the old one it copies from. It prints the kind it\n"
    "wrote ('bytes', 'executable' or 'windowed') and the patch's size.\n"
    "  --raw     write the patch uncompressed\n"
    "  --lzma    write the patch as a .lzma file\n"
    "  --quiet   no progress bar (it is shown only on a terminal anyway)\n";

}  // namespace

int RunDiff(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    ParsedOptions parsed;
    std::string error;
    // None of the three options takes a value.
    if (!ParseOptions(argc, argv, {{"--raw", nullptr}, {"--lzma", nullptr}, {"--quiet", "-q"}},
                      &parsed, &error))
        return UsageError("diff", error);
    // The operand count is checked before the flags are combined, so a missing PATCH is reported
    // first.
    if (parsed.operands.size() != 3) return UsageError("diff", "give OLD, NEW and PATCH");
    const bool raw = parsed.Has("--raw"), lzma = parsed.Has("--lzma"),
               quiet = parsed.Has("--quiet");
    if (raw && lzma) return UsageError("diff", "give either --raw or --lzma");
    const std::string old_path = parsed.operands[0], new_path = parsed.operands[1],
                      patch_path = parsed.operands[2];

    // The clash check runs before anything is read or written, and IsSameFile compares files
    // rather than names, so a link to OLD or NEW is refused as well.
    for (const std::string* input : {&old_path, &new_path})
        if (vendor::IsSameFile(patch_path, *input))
            return Fail(("is the same file as " + *input + "; write the patch elsewhere").c_str(),
                        patch_path.c_str());
    std::string old_data, new_data;
    // Both files are read whole into memory; the first one that fails stops the command, with the
    // platform's reason and the path.
    for (const auto& [path, data] :
         {std::make_pair(&old_path, &old_data), std::make_pair(&new_path, &new_data)})
        if (!platform::ReadWholeFile(*path, data))
            return Fail(vendor::FailureReason(platform::LastFailure()).c_str(), path->c_str());

    vendor::ProgressBar bar(vendor::ShouldShowProgress(quiet));
    bar.Stage("Comparing " + new_path);
    // Update(0, 1) shows the bar at zero before a comparison that may run long without reporting.
    bar.Update(0, 1);
    std::string patch;
    vendor::PatchKind kind;
    // On failure the bar is cleared first so that the error prints on a clean line.
    if (!vendor::MakeBestPatch(&old_data, &new_data, &patch, &kind, &error, bar.Callback())) {
        bar.Clear();
        return Fail(error.c_str());
    }
    // Swapping with an empty string releases the buffers; clear() need not free them. The inputs
    // are then no longer held while the patch is compressed.
    std::string().swap(old_data);
    std::string().swap(new_data);
    // Gzip is the default, LZMA is used only with --lzma, and --raw skips compression entirely;
    // the only failure reported here is running out of memory.
    if (!raw) {
        bar.Stage("Compressing " + patch_path);
        std::string compressed;
        const bool compressed_ok =
            lzma ? vendor::LzmaFileCompress(patch, &compressed, bar.Callback())
                 : vendor::GzipCompress(patch, &compressed, bar.Callback());
        if (!compressed_ok) {
            bar.Clear();
            return Fail("not enough memory to compress the patch");
        }
        // After the swap, patch holds the compressed bytes, so the size printed below is the size
        // of the file as written.
        patch.swap(compressed);
    }
    bar.Clear();
    std::string reason;
    // The guard is built from the partial name derived from PATCH and lasts until the function
    // returns, which covers the write.
    const vendor::RemoveOnSignal cleanup(vendor::PartialName(patch_path));
    // reason may come back empty, in which case only "cannot be written" is reported.
    if (!vendor::WriteReplacing(patch_path, patch, &reason))
        return Fail(("cannot be written" + (reason.empty() ? "" : ": " + reason)).c_str(),
                    patch_path.c_str());
    // %zu matches patch.size(); PatchKindName gives the kind that MakeBestPatch chose.
    std::printf("%s: %s patch, %zu bytes\n", patch_path.c_str(), vendor::PatchKindName(kind),
                patch.size());
    return 0;
}

}  // namespace sp::tool
