// selfpatch digest [--sha1|--sha256|--sha384|--sha512] FILE...
#include <cstdio>
#include <string>
#include <vector>

#include "build/file_errors.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "digest/crypto_utils.h"

namespace sp::tool {

namespace {

// Printed whole by RunDigest on a help request, before any option parsing.
const char kHelp[] =
    "usage: selfpatch digest [--sha1|--sha256|--sha384|--sha512] FILE...\n"
    "Prints one line per file, '<hex digest>  <name>', as the installer computes it\n"
    "(SHA-1 unless another algorithm is chosen). Exits 1 if any file failed.\n";

// Gives the fixed words for a failed DigestStatus. RunDigest uses them only when the platform's
// own failure reason is empty, or when the failure was not an open failure.
const char* DigestFailure(DigestStatus code) {
    switch (code) {
        case DigestStatus::kReadFailed:
            return "cannot be read to the end";
        case DigestStatus::kOpenFailed:
            return "cannot be opened";
        case DigestStatus::kUnknownAlgorithm:
            return "unknown digest algorithm";
        default:
            return "digest failed";
    }
}

}  // namespace

// Prints help and returns 0, or parses the options and digests each operand in order with one
// algorithm. A failed file is reported and skipped, so every file is still tried; the return is 0
// unless some file failed.
int RunDigest(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const struct {
        const char* flag;
        DigestAlgorithm id;
    } kFlags[] = {{"--sha1", DigestAlgorithm::kSha1},
                  {"--sha256", DigestAlgorithm::kSha256},
                  {"--sha384", DigestAlgorithm::kSha384},
                  {"--sha512", DigestAlgorithm::kSha512}};
    std::vector<KnownOption> known;
    for (const auto& f : kFlags)
        known.push_back({f.flag, nullptr});
    ParsedOptions parsed;
    std::string error;
    if (!ParseOptions(argc, argv, known, &parsed, &error)) return UsageError("digest", error);
    // Giving two algorithm flags, e.g. "--sha1 --sha256", is refused here rather than letting one
    // win.
    if (parsed.given.size() > 1) return UsageError("digest", "give one algorithm");
    if (parsed.operands.empty()) return UsageError("digest", "give the files");
    // SHA-1 is the default when no flag is given, as the help says.
    DigestAlgorithm algorithm = DigestAlgorithm::kSha1;
    // After the check above at most one flag is set, so this loop picks that flag's algorithm or
    // leaves the default.
    for (const auto& f : kFlags)
        if (parsed.Has(f.flag)) algorithm = f.id;
    int status = 0;
    for (const std::string& file : parsed.operands) {
        std::string digest;
        const DigestStatus code = DigestFile(algorithm, file, &digest);
        if (code != DigestStatus::kOk) {
            // Only an open failure has a platform reason worth showing; read and algorithm
            // failures get DigestFailure's fixed words.
            const std::string why = code == DigestStatus::kOpenFailed
                                        ? vendor::FailureReason(platform::LastFailure())
                                        : std::string();
            // status keeps Fail's return, so one failed file sets the exit status while the loop
            // goes on with the next operand.
            status = Fail(why.empty() ? DigestFailure(code) : why.c_str(), file.c_str());
            continue;
        }
        // Two spaces separate digest and name, the line form the help gives.
        std::printf("%s  %s\n", digest.c_str(), file.c_str());
    }
    return status;
}

}  // namespace sp::tool
