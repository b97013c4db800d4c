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

const char kHelp[] =
    "usage: selfpatch digest [--sha1|--sha256|--sha384|--sha512] FILE...\n"
    "Prints one line per file, '<hex digest>  <name>', as the installer computes it\n"
    "(SHA-1 unless another algorithm is chosen). Exits 1 if any file failed.\n";

const char* DigestFailure(int32_t code) {
    switch (code) {
        case kDigestReadFailed:
            return "cannot be read to the end";
        case kDigestOpenFailed:
            return "cannot be opened";
        case kDigestUnknownAlgorithm:
            return "unknown digest algorithm";
        default:
            return "digest failed";
    }
}

}  // namespace

int RunDigest(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const struct {
        const char* flag;
        int32_t id;
    } kFlags[] = {{"--sha1", kDigestSha1},
                  {"--sha256", kDigestSha256},
                  {"--sha384", kDigestSha384},
                  {"--sha512", kDigestSha512}};
    std::vector<KnownOption> known;
    for (const auto& f : kFlags)
        known.push_back({f.flag, nullptr});
    ParsedOptions parsed;
    std::string error;
    if (!ParseOptions(argc, argv, known, &parsed, &error)) return UsageError("digest", error);
    if (parsed.given.size() > 1) return UsageError("digest", "give one algorithm");
    if (parsed.operands.empty()) return UsageError("digest", "give the files");
    int32_t algorithm = kDigestSha1;
    for (const auto& f : kFlags)
        if (parsed.Has(f.flag)) algorithm = f.id;
    int status = 0;
    for (const std::string& file : parsed.operands) {
        std::string digest;
        int32_t code = DigestFile(algorithm, file, &digest);
        if (code != kDigestOk) {
            const std::string why = code == kDigestOpenFailed
                                        ? vendor::FailureReason(platform::LastFailure())
                                        : std::string();
            status = Fail(why.empty() ? DigestFailure(code) : why.c_str(), file.c_str());
            continue;
        }
        std::printf("%s  %s\n", digest.c_str(), file.c_str());
    }
    return status;
}

}  // namespace sp::tool
