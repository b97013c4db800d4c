#include <cstring>
#include <filesystem>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#endif

#if defined(__linux__) && defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (its header comes with clang's, not GCC's).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

#include "engine/operations.h"
#include "patch/windowed_patch.h"
#include "support/engine_fixture.h"
#include "support/exe_fixture.h"
#include "support/windowed_fixture.h"

namespace sp {
namespace {

const std::string kOld = "The old version of the file, with some text in it.\n";
const std::string kNew = "The new version of the file, with more text in it!\n";

class PatchOneFileTest : public test::EngineTest {
  protected:
    Result Run(UpdatePhase phase, const std::string& name = "update/sub/f.txt") {
        return OnEntry(PatchOneFile, name, phase);
    }
    // A patch entry from its parts, the digests filled in unless given.
    void PatchFromParts(const std::string& name, test::PatchParts parts) {
        const test::Bytes patch = test::BuildPatch(parts);
        entries_.push_back({name, std::string(patch.begin(), patch.end())});
    }
    test::PatchParts ValidParts() {
        test::PatchParts parts = test::MakePatchParts(test::Bytes(kOld.begin(), kOld.end()),
                                                      test::Bytes(kNew.begin(), kNew.end()));
        parts.old_digest = Sha1Hex(kOld);
        parts.new_digest = Sha1Hex(kNew);
        return parts;
    }
    struct PatchCase {
        const char* what;
        std::string patch;
        Result result;
    };
    // Each case's patch of lib/prog.so, from a deflated and from an LZMA entry:
    // its result, and the new version in place where it is kOk, else the old
    // one and nothing beside it.
    void ExpectEachPatch(const std::vector<PatchCase>& cases, const std::string& old_file,
                         const std::string& new_file) {
        for (const bool lzma : {false, true}) {
            for (const auto& c : cases) {
                ResetTarget();
                Install("lib/prog.so", old_file);
                test::ZipEntry entry{"update/lib/prog.so", c.patch};
                entry.lzma = lzma;
                entries_ = {entry};
                Open();
                EXPECT_EQ(Run(PhasePatching, "update/lib/prog.so"), c.result) << c.what << lzma;
                EXPECT_TRUE(Content("lib/prog.so") ==
                            (c.result == Result::kOk ? new_file : old_file))
                    << c.what << lzma;
                EXPECT_EQ(Tree(), (std::vector<std::string>{"lib/", "lib/prog.so"}))
                    << c.what << lzma;
            }
        }
    }
    // Patches a 300 MB file from a deflated or an LZMA entry, its memory capped
    // (Linux only).
    void PatchLargeFileInBoundedMemory(bool lzma);
};

TEST_F(PatchOneFileTest, SimulationChangesNothingAndPatchingWritesTheNewVersion) {
    Install("sub/f.txt", kOld);
    Patch("sub/f.txt", kOld, kNew);
    Open();
    platform::FileTime before;
    ASSERT_TRUE(platform::GetLastWriteTime(At("sub/f.txt"), &before));
    EXPECT_EQ(Run(PhaseSimulating), Result::kOk);
    EXPECT_EQ(Content("sub/f.txt"), kOld);
    platform::FileTime after;
    ASSERT_TRUE(platform::GetLastWriteTime(At("sub/f.txt"), &after));
    EXPECT_EQ(after.value, before.value);

    EXPECT_EQ(Run(PhasePatching), Result::kOk);
    EXPECT_EQ(Content("sub/f.txt"), kNew);
    // The entry's time, read as local time.
    platform::FileTime local, expected, written;
    ASSERT_TRUE(platform::CalendarToFileTime({2024, 5, 17, 13, 45, 30}, &local));
    ASSERT_TRUE(platform::LocalToUniversal(local, &expected));
    ASSERT_TRUE(platform::GetLastWriteTime(At("sub/f.txt"), &written));
    EXPECT_EQ(written.value, expected.value);
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(PatchOneFileTest, TheNewVersionAlreadyThereIsASkipInBothPhases) {
    Install("sub/f.txt", kNew);
    Patch("sub/f.txt", kOld, kNew);
    Open();
    EXPECT_EQ(Run(PhaseSimulating), Result::kAlreadyPatched);
    EXPECT_EQ(Run(PhasePatching), Result::kAlreadyPatched);
    EXPECT_EQ(Content("sub/f.txt"), kNew);
}

TEST_F(PatchOneFileTest, ChecksComeInTheirOrder) {
    struct Case {
        const char* what;
        const char* installed;  // nullptr: no file; "<dir>": a folder
        std::function<void(test::PatchParts&)> damage;
        Result expected;
    };
    const Case cases[] = {
        {"missing file", nullptr, nullptr, Result::kOldFileNotExist},
        {"missing file with a broken patch", nullptr,
         [](test::PatchParts& p) { p.truncate_to = 50; }, Result::kOldFileNotExist},
        {"a folder is no file", "<dir>", nullptr, Result::kOldFileNotExist},
        {"another version", "something else", nullptr, Result::kOldFileBad},
        {"new digest but not the new size", "something else",
         [](test::PatchParts& p) {
             p.new_digest = Sha1Hex("something else");
             p.new_size = 1000;
         },
         Result::kOldFileBad},
        {"old digest, wrong old size", kOld.c_str(), [](test::PatchParts& p) { p.old_size = 7; },
         Result::kOldFileSize},
        {"old size looked at only after the digest", "something else",
         [](test::PatchParts& p) { p.old_size = 7; }, Result::kOldFileBad},
        {"patch rejected", kOld.c_str(),
         [](test::PatchParts& p) { p.triples[0].diff_length += 1000; }, Result::kCorruptPatch},
        {"result has not the new digest", kOld.c_str(),
         [](test::PatchParts& p) { p.new_digest = std::string(40, 'b'); }, Result::kCorruptPatch},
        {"shorter than a header", kOld.c_str(), [](test::PatchParts& p) { p.truncate_to = 100; },
         Result::kCorruptPatch},
        {"new size of 2 GiB", kOld.c_str(),
         [](test::PatchParts& p) { p.new_size = int64_t{1} << 31; }, Result::kCorruptPatch},
        {"negative new size", kOld.c_str(), [](test::PatchParts& p) { p.new_size = -5; },
         Result::kCorruptPatch},
        // Nothing is ever allocated by NewSize (the cap below would fail it).
        {"new size of 2 GiB - 1 that the blocks cannot make", kOld.c_str(),
         [](test::PatchParts& p) { p.new_size = INT32_MAX; }, Result::kCorruptPatch},
        {"unsound sizes looked at only after the digest", "something else",
         [](test::PatchParts& p) { p.new_size = INT32_MAX; }, Result::kOldFileBad},
    };
    for (const Case& c : cases) {
        test::RecordingView view;
        ResetTarget();
        if (c.installed && std::string(c.installed) == "<dir>")
            std::filesystem::create_directories(At("sub/f.txt"));
        else if (c.installed)
            Install("sub/f.txt", c.installed);
        entries_.clear();
        test::PatchParts parts = ValidParts();
        if (c.damage) c.damage(parts);
        PatchFromParts("update/sub/f.txt", parts);
        Open();
        platform::Faults().fail_allocations_above = 64 << 20;
        EXPECT_EQ(Run(PhasePatching), c.expected) << c.what;
        platform::Faults() = platform::FaultPlan();
        if (c.installed && std::string(c.installed) != "<dir>") {
            EXPECT_EQ(Content("sub/f.txt"), c.installed) << c.what;
        }
    }
}

// The executable-aware kind, from a deflated and from an LZMA entry: the new
// version is made through the projection of the installed program; a damaged
// patch fails its item and leaves the program and its folder as they were.
TEST_F(PatchOneFileTest, AnExecutableAwarePatchRebuildsTheProgramOrFailsItsItem) {
    const test::ElfLayout old_elf = test::MakeElf(test::ChainProgram(40));
    test::ElfProgram changed = test::ChainProgram(40);
    changed.functions.insert(changed.functions.begin() + 3, {"added", {"f1", "f30"}, 50});
    changed.pointers.push_back("added");
    const test::ElfLayout new_elf = test::MakeElf(changed);
    const auto references = static_cast<uint32_t>(old_elf.references.size());
    const std::string good = test::ExePatchFile(old_elf.file, new_elf.file,
                                                test::MapBetween(old_elf, new_elf), references);
    const auto with = [&](size_t at, uint32_t value) {
        std::string patch = good;
        for (int i = 0; i < 4; ++i)
            patch[at + i] = static_cast<char>(value >> (8 * i));
        return patch;
    };
    const size_t transform = kExePatchHeaderSize;
    const std::vector<PatchCase> cases = {
        {"sound", good, Result::kOk},
        {"one reference more than the program has", with(transform + 4, references + 1),
         Result::kCorruptPatch},
        {"a transform size past the patch", with(kPatchHeaderSize, 0x7FFFFFFF),
         Result::kCorruptPatch},
        {"an unknown format", with(transform, 9), Result::kCorruptPatch},
        {"a huge range count", with(transform + 8, 0xFFFFFFFF), Result::kCorruptPatch},
        {"cut inside the transform", good.substr(0, transform + 10), Result::kCorruptPatch},
        {"cut inside the header", good.substr(0, 100), Result::kCorruptPatch},
        {"a difference byte changed", with(good.size() - 2000, 0x12345678), Result::kCorruptPatch},
    };
    ExpectEachPatch(cases, old_elf.file, new_elf.file);
}

// The windowed kind, plain and through a program's projection, from a stored and
// from an LZMA entry: a damaged patch fails its item and leaves the file and its
// folder as they were.
TEST_F(PatchOneFileTest, AWindowedPatchRebuildsTheFileOrFailsItsItem) {
    const test::ProjectedPrograms programs = test::ProgramsThroughProjection(1000, 3000);
    const std::string& old_file = programs.old_file;
    const std::string& new_file = programs.new_file;
    const test::WindowedPlan plain{1000, 3000};
    const std::string good = test::WindowedPatchFile(old_file, new_file, plain);
    const std::string through = test::WindowedPatchFile(old_file, new_file, programs.plan);
    const size_t stream = test::FirstWindowedStreamAt(good, old_file.size(), plain);
    std::string flipped = good;
    flipped[stream + 20] = static_cast<char>(flipped[stream + 20] ^ 0x40);
    std::string over_limit = good;
    WritePatchInt(2999, reinterpret_cast<uint8_t*>(&over_limit[kPatchDiffSizeAt]));
    std::string huge_window = good;
    WritePatchInt(int64_t{1} << 40, reinterpret_cast<uint8_t*>(&huge_window[kPatchDiffSizeAt]));
    const std::vector<PatchCase> cases = {
        {"sound", good, Result::kOk},
        {"through the projection", through, Result::kOk},
        {"a stream byte changed", flipped, Result::kCorruptPatch},
        {"a dictionary past its limit", over_limit, Result::kCorruptPatch},
        {"a window too large", huge_window, Result::kCorruptPatch},
        {"cut inside the chunks", good.substr(0, good.size() - 50), Result::kCorruptPatch},
        {"cut inside the header", good.substr(0, kWindowedHeaderSize - 2), Result::kCorruptPatch},
    };
    ExpectEachPatch(cases, old_file, new_file);
}

TEST_F(PatchOneFileTest, UnreadableEntry) {
    Install("sub/f.txt", kOld);
    test::ZipEntry entry{"update/sub/f.txt", test::ValidPatchFile(kOld, kNew)};
    entry.method = 99;  // a method nobody can read
    entries_.push_back(entry);
    Open();
    EXPECT_EQ(Run(PhasePatching), Result::kEntryUnreadable);
    EXPECT_EQ(Content("sub/f.txt"), kOld);
}

TEST_F(PatchOneFileTest, AnEntryThatCannotBeReadIsToldBeforeTheOldFileIsJudged) {
    // Deflated data cut short: the entry's end is found only by reading it all.
    for (const std::string& installed : {kOld, std::string("another version")}) {
        ResetTarget();
        Install("sub/f.txt", installed);
        const std::string patch = test::ValidPatchFile(kOld, kNew);
        test::ZipEntry entry{"update/sub/f.txt", patch + std::string(100000, 'x')};
        entry.uncompressed_size = static_cast<uint32_t>(entry.data.size() + 10);
        entries_ = {entry};
        Open();
        EXPECT_EQ(Run(PhasePatching), Result::kEntryUnreadable) << installed;
        EXPECT_EQ(Tree(), (std::vector<std::string>{"sub/", "sub/f.txt"})) << installed;
    }
}

TEST_F(PatchOneFileTest, DiskFaults) {
    const struct {
        const char* what;
        int platform::FaultPlan::*fault;
        UpdatePhase phase;
        Result expected;
    } cases[] = {
        {"cannot open", &platform::FaultPlan::fail_opens_for_reading, PhaseSimulating,
         Result::kOldFileOpen},
        {"cannot read", &platform::FaultPlan::fail_reads, PhaseSimulating, Result::kOldFileRead},
        {"cannot create", &platform::FaultPlan::fail_creates, PhasePatching, Result::kNewFileOpen},
        {"write fails", &platform::FaultPlan::fail_writes, PhasePatching, Result::kNewFileWrite},
    };
    for (const auto& c : cases) {
        ResetTarget();
        Install("sub/f.txt", kOld);
        entries_.clear();
        Patch("sub/f.txt", kOld, kNew);
        Open();
        platform::SetAttributes(At("sub/f.txt"), platform::kAttrReadOnly);
        platform::Faults().*(c.fault) = 1;
        EXPECT_EQ(Run(c.phase), c.expected) << c.what;
        platform::Faults() = platform::FaultPlan();
        // The new content is written beside the file: a failure leaves the file
        // whole and as it was, attributes included, and no temporary behind.
        EXPECT_EQ(Content("sub/f.txt"), kOld) << c.what;
        EXPECT_TRUE(platform::GetAttributes(At("sub/f.txt")) & platform::kAttrReadOnly) << c.what;
        EXPECT_EQ(Tree(), (std::vector<std::string>{"sub/", "sub/f.txt"})) << c.what;
    }
}

TEST_F(PatchOneFileTest, MemoryThatCannotBeHadFailsTheItem) {
    Install("sub/f.txt", kOld);
    Patch("sub/f.txt", kOld, kNew);
    Open();
    platform::Faults().fail_allocations_above = 8;
    EXPECT_NE(Run(PhasePatching), Result::kOk);
    platform::Faults().fail_allocations_above = 0;
    EXPECT_EQ(Content("sub/f.txt"), kOld);
    EXPECT_EQ(Run(PhasePatching), Result::kOk);
}

// A patch of a large program reads its old file all over. Here the old file's
// cache has room for an eighth of it (memory is short), and 600 triples read
// from places drawn at random, forwards and back: every piece is read again
// after it made room for others, and the new file comes out exact. The old
// file ends inside a piece, and the last triple reads up to its end.
TEST_F(PatchOneFileTest, AnOldFileReadAllOverThroughASmallCache) {
    constexpr int64_t kSize = (int64_t{16} << 20) + 777;
    std::string old_data(static_cast<size_t>(kSize), '\0');
    uint64_t x = 0x9E3779B97F4A7C15u;
    const auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    for (int64_t i = 0; i + 8 <= kSize; i += 8) {
        const uint64_t v = next();
        std::memcpy(&old_data[static_cast<size_t>(i)], &v, 8);
    }
    test::PatchParts parts;
    std::string made;
    int64_t old_pos = 0;
    for (int t = 0; t < 600; ++t) {
        // Runs of up to 130 KiB, which cross many pieces (read in runs of
        // pieces), and every other one short, as most are in a real program.
        const int64_t run = static_cast<int64_t>(next() % (t % 2 == 0 ? 130 << 10 : 200)) + 1;
        const int64_t start =
            t == 0     ? 0
            : t == 599 ? kSize - run
                       : static_cast<int64_t>(next() % static_cast<uint64_t>(kSize - run));
        parts.triples.push_back({run, 3, 0});
        if (t > 0) parts.triples[static_cast<size_t>(t) - 1].old_seek = start - old_pos;
        const size_t diff_at = parts.diff.size();
        parts.diff.resize(diff_at + static_cast<size_t>(run), 0);
        for (int64_t i = 0; i < run; i += 1000)
            parts.diff[diff_at + static_cast<size_t>(i)] = 1;
        made.append(old_data, static_cast<size_t>(start), static_cast<size_t>(run));
        for (int64_t i = 0; i < run; i += 1000)
            made[made.size() - static_cast<size_t>(run) + static_cast<size_t>(i)] += 1;
        parts.extra.insert(parts.extra.end(), {'x', 'y', 'z'});
        made += "xyz";
        old_pos = start + run;
    }
    parts.old_size = kSize;
    Install("big.bin", old_data);
    parts.old_digest = Sha1Hex(old_data);
    parts.new_digest = Sha1Hex(made);
    PatchFromParts("update/big.bin", parts);
    Open();
    platform::Faults().fail_allocations_above = 4 << 20;
    EXPECT_EQ(Run(PhasePatching, "update/big.bin"), Result::kOk);
    platform::Faults() = platform::FaultPlan();
    EXPECT_EQ(Content("big.bin"), made);
}

#if defined(__linux__)
// The resident size of this process ("VmRSS") or its peak ("VmHWM"), in KiB.
int64_t StatusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the heap is watched through the sanitizer's hooks: the
// peak of the bytes allocated at once. (Its allocator keeps freed memory
// resident, so the resident size would not tell; and it reserves far more
// address space than an RLIMIT_AS cap could allow.)
std::atomic<int64_t> heap_now{0}, heap_peak{0};
void OnMalloc(const volatile void*, size_t size) {
    const int64_t now = heap_now += static_cast<int64_t>(size);
    for (int64_t peak = heap_peak; now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
    }
}
void OnFree(const volatile void* p) {
    heap_now -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
}
#endif

// A 300 MB file patched in a child process whose memory is capped at the
// installer's budget of 128 MiB: the patching takes the old file's cache and a
// few MiB, never the file's size. Without AddressSanitizer the child's
// address space is capped (RLIMIT_AS) and its peak resident size must not grow
// by more than the cap; with it, the heap's peak is measured instead (above).
// With an LZMA entry, each of the readers of the entry keeps a window of its
// own: 8 MiB each (the vendor tool's dictionary) stay within the cap.
TEST_F(PatchOneFileTest, ALargeFileIsPatchedInBoundedMemory) {
    PatchLargeFileInBoundedMemory(false);
}

TEST_F(PatchOneFileTest, ALargeFileIsPatchedInBoundedMemoryFromAnLzmaEntry) {
    PatchLargeFileInBoundedMemory(true);
}

void PatchOneFileTest::PatchLargeFileInBoundedMemory(bool lzma) {
    constexpr int64_t kCapKib = 128 << 10;
    constexpr int64_t kSize = int64_t{300} << 20;
    constexpr int64_t kRun = int64_t{7} << 20;  // each triple: a run against the old file...
    constexpr int64_t kInserted = 1000;         // ...and new bytes inserted after it
    std::string old_data(static_cast<size_t>(kSize), '\0');
    uint64_t x = 88172645463325252u;
    for (int64_t i = 0; i + 8 <= kSize; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&old_data[static_cast<size_t>(i)], &x, 8);
    }
    // The patch: a few changed bytes in each run, new bytes after it, the old
    // position moving on past as many old bytes as were inserted.
    test::PatchParts parts;
    parts.old_size = kSize;
    parts.old_digest = Sha1Hex(old_data);
    DigestContext new_digest;
    DigestInit(&new_digest, DigestAlgorithm::kSha1);
    parts.diff.reserve(static_cast<size_t>(kSize));
    for (int64_t old_pos = 0; old_pos < kSize;) {
        const int64_t run = std::min(kRun, kSize - old_pos);
        const size_t diff_at = parts.diff.size();
        parts.diff.resize(diff_at + static_cast<size_t>(run), 0);
        std::string made(old_data, static_cast<size_t>(old_pos), static_cast<size_t>(run));
        for (size_t k = 0; k < made.size(); k += made.size() / 5 + 1) {
            parts.diff[diff_at + k] = 1;
            made[k] = static_cast<char>(made[k] + 1);
        }
        const int64_t inserted = old_pos + run < kSize ? kInserted : 0;
        const std::string extra(static_cast<size_t>(inserted), '+');
        parts.extra.insert(parts.extra.end(), extra.begin(), extra.end());
        made += extra;
        DigestUpdate(&new_digest, made.data(), static_cast<uint32_t>(made.size()));
        parts.triples.push_back({run, inserted, inserted});
        old_pos += run + inserted;
    }
    DigestFinal(&new_digest, &parts.new_digest);
    const std::string expected = parts.new_digest;
    Install("big.bin", old_data);
    std::string().swap(old_data);
    {
        const test::Bytes patch = test::BuildPatch(parts);
        parts = test::PatchParts();
        test::ZipEntry entry("update/big.bin", std::string(patch.begin(), patch.end()));
        entry.lzma = lzma;
        entry.lzma_dictionary = 8u << 20;
        entries_ = {entry};
    }
    Open();
    entries_.clear();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#else
        const rlimit cap{static_cast<rlim_t>(StatusKib("VmSize") + kCapKib) << 10, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &cap);
#endif
        platform::WriteWholeFile("/proc/self/clear_refs", "5");  // the peak starts anew
        platform::Faults().skip_flushes = true;                  // memory is the point here
        const int64_t before = StatusKib("VmRSS");
        const Result code = OnEntry(PatchOneFile, "update/big.bin", PhasePatching);
#if defined(__SANITIZE_ADDRESS__)
        const int64_t grown = heap_peak / 1024;
#else
        const int64_t grown = StatusKib("VmHWM") - before;
#endif
        std::fprintf(stderr, "patching 300 MB took %lld KiB (resident before: %lld KiB)\n",
                     static_cast<long long>(grown), static_cast<long long>(before));
        _exit(code != Result::kOk ? 1 : grown > kCapKib ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not patched, 2: took more memory than the cap";
    std::string digest;
    EXPECT_EQ(DigestFile(DigestAlgorithm::kSha1, At("big.bin"), &digest), DigestStatus::kOk);
    EXPECT_EQ(digest, expected);
}
#endif

TEST_F(PatchOneFileTest, FilesOfTwoGibibytesOrMoreFailCleanly) {
    Install("sub/f.txt", "");
    std::filesystem::resize_file(At("sub/f.txt"), (uint64_t{1} << 32) + kOld.size());
    Patch("sub/f.txt", kOld, kNew);
    Open();
    EXPECT_EQ(Run(PhasePatching), Result::kOldFileRead);
    EXPECT_EQ(std::filesystem::file_size(At("sub/f.txt")), (uint64_t{1} << 32) + kOld.size());
}

TEST_F(PatchOneFileTest, EmptyNewVersion) {
    Install("sub/f.txt", kOld);
    Patch("sub/f.txt", kOld, "");
    Open();
    EXPECT_EQ(Run(PhasePatching), Result::kOk);
    EXPECT_TRUE(Exists("sub/f.txt"));
    EXPECT_EQ(Content("sub/f.txt"), "");
}

TEST_F(PatchOneFileTest, ReadOnlyTargetEndsWithTheEntrysAttributes) {
    Install("sub/f.txt", kOld);
    Install("sub/g.txt", kOld);
    platform::SetAttributes(At("sub/f.txt"), platform::kAttrReadOnly);
    platform::SetAttributes(At("sub/g.txt"), platform::kAttrReadOnly);
    test::ZipEntry f{"update/sub/f.txt", test::ValidPatchFile(kOld, kNew)};
    f.external_attributes = platform::kAttrArchive;
    test::ZipEntry g{"update/sub/g.txt", test::ValidPatchFile(kOld, kNew)};
    g.external_attributes = platform::kAttrReadOnly | platform::kAttrArchive;
    entries_ = {f, g};
    Open();
    EXPECT_EQ(Run(PhasePatching, "update/sub/f.txt"), Result::kOk);
    EXPECT_EQ(Run(PhasePatching, "update/sub/g.txt"), Result::kOk);
    EXPECT_EQ(Content("sub/f.txt"), kNew);
    EXPECT_EQ(Content("sub/g.txt"), kNew);
    EXPECT_FALSE(platform::GetAttributes(At("sub/f.txt")) & platform::kAttrReadOnly);
    EXPECT_TRUE(platform::GetAttributes(At("sub/g.txt")) & platform::kAttrReadOnly);
}

// An entry's extended timestamp is its UTC time in every zone (a package built
// in one zone and installed in another); its MS-DOS time, all that older
// packages carry, is read as local time.
TEST_F(PatchOneFileTest, TheExtendedTimestampHoldsInEveryTimeZone) {
    constexpr uint32_t kUtc = 1718624730;  // 2024-06-17 11:45:30 UTC
    // The MS-DOS time of that instant in New York (EDT), where a package built
    // there puts it; elsewhere it means another instant.
    const uint32_t dos_in_new_york = test::PackDosDateTime(2024, 6, 17, 7, 45, 30);
#ifndef _WIN32
    const char* const kZones[] = {"UTC", "America/New_York", "Asia/Tokyo"};
#else
    const char* const kZones[] = {nullptr};  // Wine's own zone
#endif
    for (const char* zone : kZones) {
#ifndef _WIN32
        ::setenv("TZ", zone, 1);
        ::tzset();
#endif
        for (const bool with_extended : {true, false}) {
            SCOPED_TRACE(std::string(zone ? zone : "system") +
                         (with_extended ? " with" : " without") + " the extended timestamp");
            ResetTarget();
            Install("sub/f.txt", kOld);
            test::ZipEntry entry{"update/sub/f.txt", test::ValidPatchFile(kOld, kNew)};
            entry.dos_date_time = dos_in_new_york;
            if (with_extended) entry.extra = test::UnixTimeExtra(kUtc);
            entries_ = {entry};
            Open();
            EXPECT_EQ(Run(PhasePatching), Result::kOk);
            platform::FileTime written;
            ASSERT_TRUE(platform::GetLastWriteTime(At("sub/f.txt"), &written));
            platform::FileTime local, expected;
            ASSERT_TRUE(
                platform::CalendarToFileTime(unzip::SplitDosDateTime(dos_in_new_york), &local));
            ASSERT_TRUE(platform::LocalToUniversal(local, &expected));
            if (with_extended) expected.value = (uint64_t{kUtc} + 11644473600u) * 10000000u;
            EXPECT_EQ(written.value, expected.value);
        }
    }
#ifndef _WIN32
    ::unsetenv("TZ");
    ::tzset();
#endif
}

TEST_F(PatchOneFileTest, TimeNoticesAndWhereTheyGo) {
    const struct {
        const char* what;
        uint32_t dos_date_time;
        bool fail_set_times;
        int silent;
        const char* notice;
    } cases[] = {
        {"day 0", test::PackDosDateTime(2024, 5, 0, 12, 0, 0), false, 0, "asdsd"},
        {"month 0", test::PackDosDateTime(2024, 0, 1, 12, 0, 0), false, 0, "asdsd"},
        {"hour 24", test::PackDosDateTime(2024, 5, 1, 24, 0, 0), false, 1, "asdsd"},
        {"setting the time fails", test::PackDosDateTime(2024, 5, 1, 12, 0, 0), true, 0, "n"},
        {"silent mode 2 logs it", test::PackDosDateTime(2024, 5, 0, 12, 0, 0), false, 2, "asdsd"},
    };
    for (const auto& c : cases) {
        ResetTarget();
        Install("sub/f.txt", kOld);
        test::ZipEntry entry{"update/sub/f.txt", test::ValidPatchFile(kOld, kNew)};
        entry.dos_date_time = c.dos_date_time;
        entries_ = {entry};
        Open();
        view_.boxes.clear();
        view_.log.clear();
        s_.SilentMode = c.silent;
        platform::Faults().fail_set_times = c.fail_set_times ? 1 : 0;
        EXPECT_EQ(Run(PhasePatching), Result::kOk) << c.what;
        EXPECT_EQ(Content("sub/f.txt"), kNew) << c.what;
        if (c.silent == 2) {
            EXPECT_TRUE(view_.boxes.empty()) << c.what;
            EXPECT_NE(view_.log.find(c.notice), std::string::npos) << c.what;
        } else {
            ASSERT_EQ(view_.boxes.size(), 1u) << c.what;
            EXPECT_EQ(view_.boxes[0].text, c.notice) << c.what;
            EXPECT_EQ(view_.boxes[0].question, Question::kNotice) << c.what;
        }
        // Nothing is shown in a simulation: no time is set there.
        view_.boxes.clear();
        EXPECT_EQ(Run(PhaseSimulating), Result::kAlreadyPatched);
        EXPECT_TRUE(view_.boxes.empty());
    }
}

}  // namespace
}  // namespace sp
