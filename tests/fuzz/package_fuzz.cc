// Opens an arbitrary file as a package and reads every entry, both through the
// package object and by walking the archive in small chunks.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "package/package.h"
#include "package/unzip.h"

namespace {

// The package object reads from a file: each input is written to this one,
// which is removed when the fuzzer ends.
struct ScratchFile {
    ScratchFile() {
        std::random_device random;
        path = (std::filesystem::temp_directory_path() /
                ("package_fuzz_" + std::to_string(random()) + ".exe"))
                   .string();
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::string path;
};

const std::string& ScratchPath() {
    static const ScratchFile scratch;
    return scratch.path;
}

void WalkAndRead(sp::unzip::Archive& archive) {
    std::vector<char> buffer(4096);
    for (sp::unzip::Status s = sp::unzip::GoToFirstEntry(archive); s == sp::unzip::Status::kOk;
         s = sp::unzip::GoToNextEntry(archive)) {
        sp::unzip::EntryInfo info;
        if (sp::unzip::GetCurrentEntryInfo(archive, &info) != sp::unzip::Status::kOk)
            __builtin_trap();
        if (sp::unzip::OpenCurrentEntry(archive) != sp::unzip::Status::kOk) continue;
        uint64_t total = 0;
        for (;;) {
            int32_t n = sp::unzip::ReadCurrentEntry(archive, buffer.data(),
                                                    static_cast<uint32_t>(buffer.size()));
            if (n <= 0) break;
            total += static_cast<uint32_t>(n);
            // Never more than the entry declares.
            if (total > info.uncompressed_size) __builtin_trap();
        }
        sp::unzip::CloseCurrentEntry(archive);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(ScratchPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    sp::UpdatePackage package(ScratchPath());
    std::string text;
    for (const std::string& name : package.Entries())
        package.ReadEntryText(name, &text);
    if (package.Archive() != nullptr) WalkAndRead(*package.Archive());
    return 0;
}
