// selfpatch digest [--sha1|--sha256|--sha384|--sha512] FILE...
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "digest/crypto_utils.h"

namespace sp::tool {

namespace {

const char kHelp[] =
    "usage: selfpatch digest [--sha1|--sha256|--sha384|--sha512] FILE...\n"
    "Prints one line per file, '<hex digest>  <name>', as the installer computes it\n"
    "(SHA-1 unless another algorithm is chosen). Exits 1 if any file failed.\n";

// Turns a DigestFile result code into the text printed after the file name. Codes not listed here
// fall to "digest failed".
const char* DigestFailure(int32_t code) {
    switch (code) {
        case kDigestReadFailed:
            return "cannot be read to the end (empty files cannot be checked)";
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
    int32_t algorithm = kDigestSha1;
    int first = 0;
    const struct {
        const char* flag;
        int32_t id;
    } kFlags[] = {{"--sha1", kDigestSha1},
                  {"--sha256", kDigestSha256},
                  {"--sha384", kDigestSha384},
                  {"--sha512", kDigestSha512}};
    // Options are read only before the first file. Scanning stops at the first non-option, so a
    // later "--sha256" is taken as a file name. The last flag wins, so "--sha1 --sha512" uses
    // SHA-512.
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        bool known = false;
        for (const auto& f : kFlags)
            if (std::strcmp(argv[first], f.flag) == 0) algorithm = f.id, known = true;
        if (!known) {
            std::fprintf(stderr, "selfpatch digest: unknown option '%s'\n%s", argv[first], kHelp);
            return 2;
        }
    }
    // Giving only options and no file is a usage error.
    if (first == argc) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        std::string digest;
        int32_t code = DigestFile(algorithm, argv[i], &digest);
        if (code != kDigestOk) {
            // A failing file does not stop the others. status keeps Fail's value, so any failure
            // decides the exit code.
            status = Fail(DigestFailure(code), argv[i]);
            continue;
        }
        // Two spaces separate the digest from the name.
        std::printf("%s  %s\n", digest.c_str(), argv[i]);
    }
    return status;
}

}  // namespace sp::tool
