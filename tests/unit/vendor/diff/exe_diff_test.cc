// The executable-aware differ: which kind it writes for which files, that each
// patch rebuilds its new file, and that programs compiled here with the
// compilers present get the smaller kind.
#include "diff/exe_diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "diff/diff.h"
#include "support/exe_fixture.h"
#include "support/temp_dir.h"

namespace sp::vendor {
namespace {

using test::ElfProgram;
using test::MakeElf;

void ExpectRebuilds(const std::string& patch, const std::string& old_data,
                    const std::string& new_data, const std::string& what) {
    std::string rebuilt, error;
    ASSERT_TRUE(CheckAnyPatch(patch, old_data, &rebuilt, &error)) << what << ": " << error;
    EXPECT_TRUE(rebuilt == new_data) << what;
}

TEST(ExeDiffTest, EachPairGetsTheKindThatSuitsIt) {
    const ElfProgram base = test::ChainProgram(200);
    const std::string old_elf = MakeElf(base).file;
    ElfProgram moved = base;
    moved.functions.insert(moved.functions.begin(), {"added", {"f3", "f7"}, 40});
    std::swap(moved.functions[20], moved.functions[120]);
    moved.pointers.push_back("added");
    const std::string new_elf = MakeElf(moved).file;
    std::string looks_like = old_elf;
    looks_like[56] = 0;  // no program headers: an ELF header over nothing
    std::string text_old(20000, 'a'), text_new = text_old;
    text_new[100] = 'b';

    const struct {
        const char* what;
        std::string old_data, new_data;
        PatchKind kind;
    } cases[] = {
        {"code moved, a function added, relocations changed", old_elf, new_elf,
         PatchKind::kExecutable},
        {"text files", text_old, text_new, PatchKind::kBytes},
        {"a file that only looks like a program", looks_like, new_elf, PatchKind::kBytes},
        {"a program that became text", old_elf, text_new, PatchKind::kBytes},
        {"an empty old file", "", new_elf, PatchKind::kBytes},
        {"a program emptied", old_elf, "", PatchKind::kBytes},
        {"a program unchanged", old_elf, old_elf, PatchKind::kBytes},
    };
    // Each pair also the way large pairs go (today's patch kept compressed
    // while the other is made, and given back where it is the smaller): the
    // same patch.
    for (const auto& c : cases) {
        std::string patches[2];
        for (const bool lean : {false, true}) {
            if (lean) setenv("SELFPATCH_DIFF_LEAN", "1", 1);
            std::string& patch = patches[lean ? 1 : 0];
            std::string error;
            PatchKind kind;
            // The differ changes the buffers while it matches them, and gives
            // them back as they were.
            std::string old_data = c.old_data, new_data = c.new_data;
            const bool made = MakeBestPatch(&old_data, &new_data, &patch, &kind, &error);
            unsetenv("SELFPATCH_DIFF_LEAN");
            ASSERT_TRUE(made) << c.what << ": " << error;
            EXPECT_TRUE(old_data == c.old_data && new_data == c.new_data) << c.what;
            EXPECT_EQ(kind, c.kind) << c.what;
            PatchKind read;
            ASSERT_TRUE(PatchKindOf(patch, &read)) << c.what;
            EXPECT_EQ(read, kind) << c.what;
            ExpectRebuilds(patch, c.old_data, c.new_data, c.what);
        }
        EXPECT_TRUE(patches[0] == patches[1]) << c.what;
    }
}

TEST(ExeDiffTest, MovedCodeCostsLessThanTodaysPatchAndRebuildsExactly) {
    const ElfProgram base = test::ChainProgram(400);
    std::string old_elf = MakeElf(base).file;
    ElfProgram moved = base;
    for (int i = 0; i < 400; i += 50)
        moved.functions.insert(moved.functions.begin() + i,
                               {"new" + std::to_string(i), {"f1", "f2"}, 30});
    std::string new_elf = MakeElf(moved).file;
    std::string bytes_patch, exe_patch, error;
    ASSERT_TRUE(MakePatch(old_elf, new_elf, &bytes_patch, &error)) << error;
    ASSERT_TRUE(MakeExePatch(&old_elf, &new_elf, bytes_patch, &exe_patch, &error)) << error;
    ExpectRebuilds(exe_patch, old_elf, new_elf, "moved code");
    EXPECT_LT(StoredPatchSize(exe_patch), StoredPatchSize(bytes_patch));
    // A patch made for one old file refuses another.
    EXPECT_FALSE(CheckAnyPatch(exe_patch, new_elf, nullptr, &error));
}

// Code compiled anew between far versions: functions with little between their
// references, reordered, so that every call's operand changed and the files
// share no stretch of more than a few bytes. Only matching the code without its
// operands, and pairing the targets that corresponding calls name, predicts it.
TEST(ExeDiffTest, DenseCodeReorderedFarApartIsStillPredicted) {
    ElfProgram base;
    constexpr int kFunctions = 600;
    for (int i = 0; i < kFunctions; ++i) {
        test::ElfFunction f;
        f.name = "f" + std::to_string(i);
        for (int c = 1; c <= 4; ++c)
            f.calls.push_back("f" + std::to_string((i * 7 + c * 131) % kFunctions));
        f.body = static_cast<int>((static_cast<uint32_t>(i) * 2654435761u >> 20) % 13);
        base.functions.push_back(f);
    }
    ElfProgram far = base;
    // Blocks of functions in another order, and some new ones between them.
    std::vector<test::ElfFunction> reordered;
    for (int block = 5; block >= 0; --block) {
        for (int i = block * 100; i < block * 100 + 100; ++i)
            reordered.push_back(base.functions[static_cast<size_t>(i)]);
        reordered.push_back({"new" + std::to_string(block), {"f1", "f2"}, 7 + block});
    }
    far.functions = reordered;
    const struct {
        const char* what;
        ExeFormat format;
    } formats[] = {
        {"ELF x86-64", ExeFormat::kElfX64},
        {"ELF i386", ExeFormat::kElfX86},
        {"PE32", ExeFormat::kPeX86},
        {"PE32+", ExeFormat::kPeX64},
    };
    for (const auto& f : formats) {
        std::string old_file = test::MakeProgram(base, f.format).file,
                    new_file = test::MakeProgram(far, f.format).file;
        std::string bytes_patch, exe_patch, error;
        ASSERT_TRUE(MakePatch(old_file, new_file, &bytes_patch, &error)) << f.what << ": " << error;
        ASSERT_TRUE(MakeExePatch(&old_file, &new_file, bytes_patch, &exe_patch, &error))
            << f.what << ": " << error;
        ExpectRebuilds(exe_patch, old_file, new_file, f.what);
        EXPECT_LT(StoredPatchSize(exe_patch) * 4, StoredPatchSize(bytes_patch))
            << f.what << ": " << StoredPatchSize(exe_patch) << " against "
            << StoredPatchSize(bytes_patch);
    }
}

// Runs `command`; true when it exits 0.
bool Succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A library of 400 functions that call each other across it, compiled with
// each compiler present, and its next version where four functions grew: every
// call that crosses one of them changes, and the executable-aware kind wins.
std::string LibrarySource(bool grown) {
    constexpr int kFunctions = 400;
    std::string source = "int g[256];\n";
    for (int i = 0; i < kFunctions; ++i)
        source += "static int fn" + std::to_string(i) + "(int x);\n";
    std::string table;
    for (int i = 0; i < kFunctions; ++i) {
        const std::string more =
            grown && i % 100 == 50 ? " + g[x & 255] * g[(x * " + std::to_string(i + 3) + ") & 255]"
                                   : "";
        source += "__attribute__((noinline)) static int fn" + std::to_string(i) +
                  "(int x) { if (x < 1) return g[" + std::to_string(i % 256) + "]; return fn" +
                  std::to_string((i * 7 + 1) % kFunctions) + "(x - 1) ^ fn" +
                  std::to_string((i * 13 + 5) % kFunctions) + "(x - 2) ^ g[" +
                  std::to_string(i * 3 % 256) + "]" + more + "; }\n";
        table += (i == 0 ? "" : ", ") + std::string("fn") + std::to_string(i);
    }
    return source + "int (*table[])(int) = {" + table + "};\n";
}

TEST(ExeDiffTest, CompiledLibrariesGetTheSmallerExecutableKind) {
    const std::string old_source = LibrarySource(false), new_source = LibrarySource(true);
    test::TempDir dir;
    std::ofstream(dir.path() / "old.c") << old_source;
    std::ofstream(dir.path() / "new.c") << new_source;
    int compiled = 0;
    for (const char* compiler : {"gcc", "clang"}) {
        const std::string base = (dir.path() / compiler).string();
        if (!Succeeds(std::string(compiler) + " -O2 -fPIC -shared -s -o " + base + "-old.so " +
                      (dir.path() / "old.c").string()) ||
            !Succeeds(std::string(compiler) + " -O2 -fPIC -shared -s -o " + base + "-new.so " +
                      (dir.path() / "new.c").string()))
            continue;
        ++compiled;
        std::string old_data = ReadFile(base + "-old.so"), new_data = ReadFile(base + "-new.so");
        std::string patch, error;
        PatchKind kind;
        ASSERT_TRUE(MakeBestPatch(&old_data, &new_data, &patch, &kind, &error)) << compiler;
        EXPECT_EQ(kind, PatchKind::kExecutable) << compiler;
        ExpectRebuilds(patch, old_data, new_data, compiler);
    }
    if (compiled == 0) GTEST_SKIP() << "no C compiler here";
}

}  // namespace
}  // namespace sp::vendor
