// selfpatch apply OLD PATCH NEW
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "digest/crypto_utils.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace sp::tool {

namespace {

// Printed on standard output for --help and on standard error for a wrong argument count.
const char kHelp[] =
    "usage: selfpatch apply OLD PATCH NEW\n"
    "Rebuilds NEW from OLD with PATCH, checking OLD's size and SHA-1 against the patch\n"
    "before and the result's SHA-1 after. NEW is written only when everything checks out.\n";

// The digests compared with the header's come from here, as strings.
std::string Sha1(const void* data, size_t size) {
    std::string digest;
    DigestBuffer(kDigestSha1, data, static_cast<uint32_t>(size), &digest);
    return digest;
}

// Writes through a temporary file beside `path`, so that a failure never leaves a
// partial NEW file behind.
bool WriteReplacing(const std::string& path, const std::string& data) {
    // The partial file lies beside NEW, so renaming it over NEW is the last step, and a failed
    // write or rename removes it.
    const std::string temp = path + ".selfpatch-partial";
    if (!platform::WriteWholeFile(temp, data) || !platform::RenameFile(temp, path)) {
        platform::RemoveFile(temp);
        return false;
    }
    return true;
}

}  // namespace

int RunApply(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // Exactly OLD, PATCH and NEW are needed; anything else is a usage error with exit code 2.
    if (argc != 3) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    const char* old_path = argv[0];
    const char* patch_path = argv[1];
    const char* new_path = argv[2];

    std::string old_data, patch;
    if (!platform::ReadWholeFile(old_path, &old_data))
        return Fail("cannot be read (missing, unreadable, or 2 GiB or more)", old_path);
    if (!platform::ReadWholeFile(patch_path, &patch))
        return Fail("cannot be read (missing, unreadable, or 2 GiB or more)", patch_path);

    PatchHeader header;
    const auto* patch_bytes = reinterpret_cast<const uint8_t*>(patch.data());
    if (!ReadPatchHeader(patch_bytes, patch.size(), &header))
        return Fail("is not a patch (too short or wrong magic)", patch_path);
    // The new size must lie in 0 to 0x7FFFFFFF bytes before it sizes the result buffer.
    if (header.new_size < 0 || header.new_size >= 0x80000000LL)
        return Fail("is damaged (impossible new size)", patch_path);

    const std::string old_digest = Sha1(old_data.data(), old_data.size());
    // The digest is checked before the size so that an OLD that already matches the patch's result
    // gets its own message.
    if (old_digest != header.old_digest) {
        if (static_cast<int64_t>(old_data.size()) == header.new_size &&
            old_digest == header.new_digest)
            return Fail("is already the version this patch produces", old_path);
        return Fail("is not the version this patch applies to (SHA-1 differs)", old_path);
    }
    if (static_cast<int64_t>(old_data.size()) != header.old_size)
        return Fail("is not the version this patch applies to (size differs)", old_path);

    // The result buffer holds exactly new_size bytes, zero-filled, and ApplyPatch writes the new
    // file into it.
    std::string result(static_cast<size_t>(header.new_size), '\0');
    const int32_t applied =
        ApplyPatch(PatchBytes{patch_bytes, patch.size()},
                   reinterpret_cast<const uint8_t*>(old_data.data()),
                   reinterpret_cast<uint8_t*>(&result[0]), static_cast<int32_t>(old_data.size()));
    if (applied != kPatchApplied) return Fail("is damaged (rejected while applying)", patch_path);
    // Even an accepted patch must produce the new digest the header names; otherwise the patch
    // counts as damaged.
    if (Sha1(result.data(), result.size()) != header.new_digest)
        return Fail("is damaged (the result does not have the expected SHA-1)", patch_path);

    // NEW is touched only here, after every check has passed.
    if (!WriteReplacing(new_path, result)) return Fail("cannot be written", new_path);
    return 0;
}

}  // namespace sp::tool
