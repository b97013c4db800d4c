// Packages written by independent ZIP writers, each appended to a copy of a real
// program file in both offset conventions, read back through the package object.
// Linux only: the writers are Debian tools and libminizip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "package/package.h"
#include "platform/little_endian.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace sp {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Reads the whole file as raw bytes; binary mode keeps line endings unchanged.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file with bytes; the temporary stream flushes and closes at the end of the
// statement.
void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// True only when the shell command exits with status 0.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Uses the shell's command -v to find tool on PATH, throwing away its output.
bool HaveTool(const char* tool) {
    return Shell(std::string("command -v ") + tool + " >/dev/null 2>&1");
}

// Little-endian 32-bit value at byte offset at; the caller must ensure that four bytes are there.
uint32_t Read32(const std::string& s, size_t at) {
    return sp::platform::LoadLe32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

// True when the archive at the end of `file` counts its offsets from the file's
// start: its central directory ends where its end record begins.
bool CountsFromFileStart(const std::string& file) {
    // rfind picks the last end-of-central-directory signature. The directory size sits at offset
    // 12 and its offset at 16. For example, a 500-byte directory at offset 10000 matches only if
    // the end record sits at 10500; offsets counted from the archive's own start fall short by the
    // program's length.
    size_t end = file.rfind(std::string("PK\x05\x06", 4));
    return end != std::string::npos && Read32(file, end + 16) + Read32(file, end + 12) == end;
}

// The package's files: name (relative, "/"), content. Folders end in "/".
const std::map<std::string, std::string>& SourceFiles() {
    // Built once and shared. delete.files lacks a final line ending and mixes letter case, and it
    // sits alongside an empty file and an empty folder.
    static const std::map<std::string, std::string> files = {
        {"install", "ProductName=Demo\r\nOldVersion=1.0\r\nNewVersion=1.1\r\n"},
        {"messages", "CaptionNext=&Next >\r\n"},
        {"delete.files", "old\\b.txt\r\nold\\A.txt\r\nold\\a.dat"},
        {"add/bin/app.bin", test::TestBytes(300000, 11, false)},
        {"add/docs/readme.txt", test::TestBytes(120000, 12, true)},
        {"add/empty.txt", ""},
        {"add/emptydir/", ""},
        {"update/lib.pat", test::TestBytes(5000, 13, false)},
    };
    return files;
}

class ExternalWritersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A name ending in '/' becomes a folder; files get their parent folders created first.
        for (const auto& [name, content] : SourceFiles()) {
            fs::path path = source_ / name;
            if (name.back() == '/') {
                fs::create_directories(path);
            } else {
                fs::create_directories(path.parent_path());
                Spit(path.string(), content);
            }
        }
        // A real executable serves as the program part; the size check confirms that it was
        // actually read.
        program_ = Slurp("/usr/bin/true");
        ASSERT_GT(program_.size(), 1000u);
    }

    // Writes `bytes` as an installer and checks the package it carries.
    void ExpectPackage(const std::string& bytes, bool from_file_start) {
        // The offset convention is checked first, so a writer that produced the other convention
        // fails here rather than inside the package.
        ASSERT_EQ(CountsFromFileStart(bytes), from_file_start);
        // The program bytes must be unchanged at the front of the installer.
        ASSERT_EQ(bytes.compare(0, program_.size(), program_), 0);
        // A new name for each call, since one test writes several packages.
        const std::string path = dir_.Write("update" + std::to_string(count_++), bytes);
        UpdatePackage package(path);
        ASSERT_NE(package.Archive(), nullptr);
        // The expected list leaves out add/empty.txt and add/emptydir/, and the same holds for the
        // add and update counts below.
        EXPECT_THAT(package.Entries(),
                    ElementsAre("add/bin/app.bin", "add/docs/readme.txt", "delete.files", "install",
                                "messages", "update/lib.pat"));
        EXPECT_EQ(package.AddCount(), 2);
        EXPECT_EQ(package.UpdateCount(), 1);
        for (const std::string& name : package.Entries()) {
            std::string text;
            // The comparison is inside EXPECT_TRUE, so a mismatch does not print hundreds of
            // kilobytes of content.
            EXPECT_TRUE(package.ReadEntryText(name, &text)) << name;
            EXPECT_TRUE(text == SourceFiles().at(name)) << name;
        }
        const std::string s(1, platform::kSeparator);
        // The delete list comes back in reverse line order, with its backslashes turned into the
        // platform separator.
        EXPECT_THAT(package.DeleteFiles(),
                    ElementsAre("old" + s + "a.dat", "old" + s + "A.txt", "old" + s + "b.txt"));
    }

    // Both conventions from a plain archive: concatenated, then adjusted by `zip -A`.
    void ExpectBothConventions(const std::string& zip_path) {
        // Plain concatenation leaves offsets counting from the archive's start; zip -A then shifts
        // them to count from the file's start.
        const std::string concatenated = program_ + Slurp(zip_path);
        ExpectPackage(concatenated, false);
        const std::string adjusted = dir_.File("adjusted.exe");
        Spit(adjusted, concatenated);
        ASSERT_TRUE(Shell("zip -q -A " + adjusted));
        ExpectPackage(Slurp(adjusted), true);
    }

    std::string InSource(const std::string& command) {
        // Writers run inside the source folder so they store relative names; the folder path is
        // single-quoted for the shell.
        return "cd '" + source_.string() + "' && " + command;
    }

    test::TempDir dir_;
    // Declared after dir_, so dir_ is built before this initializer uses its path.
    fs::path source_ = dir_.path() / "source";
    std::string program_;
    int count_ = 0;
};

// Walks the current folder in sorted order, strips the leading "./", and stores each folder as a
// name with a trailing '/' and each file by its path. Its arguments are the output path, the open
// mode (w or a) and the compression method number.
constexpr char kPythonWriter[] = R"(
import os, sys, zipfile
out, mode, method = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(out, mode, compression=method) as z:
    for root, dirs, files in sorted(os.walk('.')):
        for d in sorted(dirs):
            z.write(os.path.join(root, d)[2:], os.path.join(root, d)[2:] + '/')
        for f in sorted(files):
            z.write(os.path.join(root, f)[2:])
)";

TEST_F(ExternalWritersTest, PythonZipfile) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    Spit(dir_.File("writer.py"), kPythonWriter);
    for (int method : {0, 8, 14}) {  // ZIP_STORED, ZIP_DEFLATED, ZIP_LZMA
        SCOPED_TRACE(method);
        const std::string zip = dir_.File("py" + std::to_string(method) + ".zip");
        ASSERT_TRUE(Shell(InSource("python3 " + dir_.File("writer.py") + " " + zip + " w " +
                                   std::to_string(method))));
        ExpectBothConventions(zip);
        // Append mode onto the program file counts from the file's start.
        const std::string appended = dir_.File("py-appended.exe");
        // A fresh program copy for each method, because append mode adds to whatever is already
        // there.
        Spit(appended, program_);
        ASSERT_TRUE(Shell(InSource("python3 " + dir_.File("writer.py") + " " + appended + " a " +
                                   std::to_string(method))));
        ExpectPackage(Slurp(appended), true);
    }
}

TEST_F(ExternalWritersTest, InfoZip) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    const std::string zip = dir_.File("infozip.zip");
    ASSERT_TRUE(Shell(InSource("zip -q -r " + zip + " .")));
    ExpectBothConventions(zip);
}

TEST_F(ExternalWritersTest, InfoZipStreamedWritesDataDescriptors) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    const std::string zip = dir_.File("streamed.zip");
    // Output to a pipe cannot be sought back into: every entry gets a data descriptor.
    ASSERT_TRUE(Shell(InSource("zip -q -r -fz- - . | cat > " + zip)));
    const std::string bytes = Slurp(zip);
    // PK\x07\x08 is the ZIP data descriptor signature.
    ASSERT_NE(bytes.find(std::string("PK\x07\x08", 4)), std::string::npos)
        << "expected data descriptors";
    ExpectBothConventions(zip);
}

TEST_F(ExternalWritersTest, SevenZip) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z missing";
    const std::string zip = dir_.File("7z.zip");
    ASSERT_TRUE(Shell(InSource("7z a -tzip -bd -bso0 -bsp0 " + zip + " . >/dev/null")));
    ExpectBothConventions(zip);
    const std::string lzma = dir_.File("7z-lzma.zip");
    // -mm=LZMA selects LZMA as the compression method inside the zip.
    ASSERT_TRUE(Shell(InSource("7z a -tzip -mm=LZMA -bd -bso0 -bsp0 " + lzma + " . >/dev/null")));
    ExpectBothConventions(lzma);
}

// libminizip writes the archive itself, new or appended to the program file.
void WriteWithMinizip(const std::string& path, int append) {
    // APPEND_STATUS_CREATE makes a new file; APPEND_STATUS_CREATEAFTER writes the archive after
    // the file's existing bytes.
    zipFile z = zipOpen(path.c_str(), append);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, content] : SourceFiles()) {
        zip_fileinfo info{};
        // The same DOS timestamp for every entry, a leap day.
        info.dosDate = test::PackDosDateTime(2024, 2, 29, 12, 0, 0);
        // Entries whose name contains "app" (the 300000-byte binary) are stored and the rest
        // deflated, so both methods get read back.
        const int method = name.find("app") != std::string::npos ? 0 : Z_DEFLATED;
        ASSERT_EQ(zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      method, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        // The empty file and the folder entry get no data written.
        if (!content.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(z, content.data(), static_cast<unsigned>(content.size())),
                      ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
    }
    // The comment is stored after the end record, and the reader must still find that record
    // behind it.
    ASSERT_EQ(zipClose(z, "package comment"), ZIP_OK);
}

TEST_F(ExternalWritersTest, LibMinizipWriter) {
    const std::string zip = dir_.File("minizip.zip");
    WriteWithMinizip(zip, APPEND_STATUS_CREATE);
    ExpectBothConventions(zip);
    const std::string appended = dir_.File("minizip-appended.exe");
    Spit(appended, program_);
    // Appending after the program copy yields offsets that count from the file's start.
    WriteWithMinizip(appended, APPEND_STATUS_CREATEAFTER);
    ExpectPackage(Slurp(appended), true);
}

}  // namespace
}  // namespace sp
