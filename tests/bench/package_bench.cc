// The package reader against libminizip on the same archives, in the same run:
// - read_1g_package: every entry of a package of about 1 GB (thousands of
//   files, stored and deflated) read in 1 MiB chunks with the CRC checked.
// - open_10k_package: our package object taking the inventory of 10,000
//   entries and loading the five lists, against libminizip walking the same
//   central directory. Both report the central directory's bytes, so the
//   ratio of their rates is the ratio of their speeds.
// The packages are generated once, deterministically, into
// ~/.cache/selfpatch-bench and reused.
#include <benchmark/benchmark.h>
#include <unzip.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/unzip.h"
#include "platform/little_endian.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kChunk = 1 << 20;

fs::path CacheFolder() {
    const char* home = std::getenv("HOME");
    fs::path folder = fs::path(home != nullptr ? home : ".") / ".cache" / "selfpatch-bench";
    fs::create_directories(folder);
    return folder;
}

// A small, fast, deterministic generator.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Noise when not `compressible`; else bytes with short repeats, which deflate
// to about half, as program files do.
void Fill(std::string* out, size_t size, uint64_t seed, bool compressible) {
    static const char kAlphabet[] = "etaoin shrdlucmfwyp\r\nETAOIN0123456789_.,;:=";
    Random random(seed);
    out->clear();
    out->reserve(size);
    while (out->size() < size) {
        uint64_t r = random.Next();
        if (!compressible) {
            out->append(reinterpret_cast<const char*>(&r), sizeof r);
        } else if ((r & 3) == 0 && out->size() > 4096) {
            size_t length = 8 + ((r >> 8) & 31);
            size_t distance = 1 + ((r >> 16) % std::min<size_t>(out->size(), 32768));
            size_t from = out->size() - distance;
            for (size_t i = 0; i < length; ++i)
                out->push_back((*out)[from + i]);
        } else {
            for (int i = 0; i < 12; ++i) {
                out->push_back(kAlphabet[(r >> (i * 5)) % (sizeof kAlphabet - 1)]);
            }
        }
    }
    out->resize(size);
}

void AddEntry(zipFile z, const std::string& name, const std::string& data, bool deflate) {
    zip_fileinfo info{};
    info.dosDate = 0x58A96000;  // a fixed date and time
    if (zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            deflate ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION) != ZIP_OK ||
        (!data.empty() &&
         zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) ||
        zipCloseFileInZip(z) != ZIP_OK) {
        std::fprintf(stderr, "package_bench: cannot write %s\n", name.c_str());
        std::exit(1);
    }
}

// Writes the package with `write` unless it is already cached; returns its path.
template <typename Writer>
std::string CachedPackage(const char* name, Writer write) {
    const fs::path path = CacheFolder() / name;
    if (fs::exists(path)) return path.string();
    std::fprintf(stderr, "package_bench: generating %s (once)\n", path.string().c_str());
    const fs::path partial = path.string() + ".partial";
    zipFile z = zipOpen64(partial.string().c_str(), APPEND_STATUS_CREATE);
    if (z == nullptr) {
        std::fprintf(stderr, "package_bench: cannot create %s\n", partial.string().c_str());
        std::exit(1);
    }
    write(z);
    zipClose(z, nullptr);
    fs::rename(partial, path);
    return path.string();
}

// About 1 GB in 4,010 files: sizes from 4 KiB to 1 MiB and ten of 32 MiB; every
// other file is stored noise, the others deflated.
const std::string& LargePackage() {
    static const std::string path = CachedPackage("package-1g-v2.zip", [](zipFile z) {
        std::string data;
        Random sizes(1);
        for (int i = 0; i < 4010; ++i) {
            size_t size = i < 10 ? size_t{32} << 20
                                 : (size_t{4096} << (sizes.Next() % 9)) + sizes.Next() % 4096;
            const bool stored = i % 2 == 0;
            Fill(&data, size, static_cast<uint64_t>(i) + 1, !stored);
            char name[64];
            std::snprintf(name, sizeof name, "add/dir%03d/file%05d.%s", i % 97, i,
                          stored ? "bin" : "txt");
            AddEntry(z, name, data, !stored);
        }
    });
    return path;
}

// 10,000 small entries under "add/" and "update/", the five lists and the texts.
const std::string& ManyEntriesPackage() {
    static const std::string path = CachedPackage("package-10k-v2.zip", [](zipFile z) {
        std::string data;
        std::string lines;
        for (int i = 0; i < 1000; ++i) {
            lines +=
                "Data\\Folder" + std::to_string(i % 50) + "\\file" + std::to_string(i) + ".dat\r\n";
        }
        std::string digests;
        for (int i = 0; i < 1000; ++i) {
            digests += std::string(40, "0123456789abcdef"[i % 16]) + " bin\\module" +
                       std::to_string(i) + ".dll\r\n";
        }
        AddEntry(z, "install", "ProductName=Bench\r\nOldVersion=1\r\nNewVersion=2\r\n", true);
        AddEntry(z, "messages", "CaptionNext=Next\r\n", true);
        AddEntry(z, "delete.files", lines, true);
        AddEntry(z, "delete.dirs", lines, true);
        AddEntry(z, "key.files", digests, true);
        AddEntry(z, "old.files", digests, true);
        AddEntry(z, "new.files", digests, true);
        for (int i = 0; i < 9993; ++i) {
            Fill(&data, 200 + (i * 37) % 1800, static_cast<uint64_t>(i) + 7, true);
            char name[80];
            std::snprintf(name, sizeof name, "%s/folder%02d/sub%02d/file%05d.dat",
                          i % 4 == 0 ? "update" : "add", i % 40, i % 13, i);
            AddEntry(z, name, data, true);
        }
    });
    return path;
}

// The size of the central directory, from the end record (no comment).
int64_t DirectoryBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    in.seekg(-22 + 12, std::ios::end);
    uint8_t size[4] = {};
    in.read(reinterpret_cast<char*>(size), 4);
    return sp::platform::LoadLe32(size);
}

// Reads the whole file once, so that both readers find it in the page cache.
void Warm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(kChunk);
    while (in.read(buffer.data(), kChunk) || in.gcount() > 0) {
    }
}

uint64_t ReadEveryEntryOurs(const std::string& path, std::vector<char>& buffer) {
    namespace uz = sp::unzip;
    uz::ArchiveHandle archive = uz::Open(path);
    if (!archive) return 0;
    uint64_t total = 0;
    for (uz::Status s = uz::GoToFirstEntry(*archive); s == uz::Status::kOk;
         s = uz::GoToNextEntry(*archive)) {
        if (uz::OpenCurrentEntry(*archive) != uz::Status::kOk) return 0;
        int32_t n;
        while ((n = uz::ReadCurrentEntry(*archive, buffer.data(), kChunk)) > 0)
            total += n;
        if (n < 0 || uz::CloseCurrentEntry(*archive) != uz::Status::kOk) return 0;
    }
    return total;
}

uint64_t ReadEveryEntryBaseline(const std::string& path, std::vector<char>& buffer) {
    unzFile z = unzOpen64(path.c_str());
    if (z == nullptr) return 0;
    uint64_t total = 0;
    for (int s = unzGoToFirstFile(z); s == UNZ_OK; s = unzGoToNextFile(z)) {
        if (unzOpenCurrentFile(z) != UNZ_OK) return 0;
        int n;
        while ((n = unzReadCurrentFile(z, buffer.data(), kChunk)) > 0)
            total += n;
        if (n < 0 || unzCloseCurrentFile(z) != UNZ_OK) return 0;
    }
    unzClose(z);
    return total;
}

template <typename Reader>
void ReadLargePackage(benchmark::State& state, Reader read) {
    const std::string& path = LargePackage();
    Warm(path);
    std::vector<char> buffer(kChunk);
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint64_t total = read(path, buffer);
        if (total == 0) {
            state.SkipWithError("a read failed");
            return;
        }
        bytes += total;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ReadOurs(benchmark::State& state) {
    ReadLargePackage(state, ReadEveryEntryOurs);
}
void BM_ReadBaseline(benchmark::State& state) {
    ReadLargePackage(state, ReadEveryEntryBaseline);
}

void BM_OpenOurs(benchmark::State& state) {
    const std::string& path = ManyEntriesPackage();
    Warm(path);
    for (auto _ : state) {
        sp::UpdatePackage package(path);
        if (package.Entries().size() != 10000 || package.OldFiles().size() != 1000) {
            state.SkipWithError("unexpected inventory");
            return;
        }
        benchmark::DoNotOptimize(package.Entries().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DirectoryBytes(path));
}

void BM_OpenBaseline(benchmark::State& state) {
    const std::string& path = ManyEntriesPackage();
    Warm(path);
    for (auto _ : state) {
        unzFile z = unzOpen64(path.c_str());
        size_t entries = 0;
        for (int s = unzGoToFirstFile(z); s == UNZ_OK; s = unzGoToNextFile(z)) {
            unz_file_info info;
            char name[261];
            if (unzGetCurrentFileInfo(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK)
                break;
            benchmark::DoNotOptimize(name);
            ++entries;
        }
        unzClose(z);
        if (entries != 10000) {
            state.SkipWithError("unexpected inventory");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DirectoryBytes(path));
}

BENCHMARK(BM_ReadOurs)->Name("read_1g_package/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBaseline)->Name("read_1g_package/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOurs)->Name("open_10k_package/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBaseline)->Name("open_10k_package/baseline")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
